// What the driving-record dialog asks of its two map pages: the script calls that draw a chosen
// day's route and trip markers, and the replay that walks the day's samples one timer tick at a
// time. No window here: the dialog hands the calls to its maps and the texts to its labels.
#pragma once

#include "viewer/store/drive_records.h"

#include <string>
#include <vector>

namespace trevik {

// One call of a page function with its arguments as texts (GPSMap::CallScript's form).
struct ScriptRequest {
    std::string function;
    std::vector<std::string> args;

    bool operator==(const ScriptRequest&) const = default;
};

// The position arguments of a day's sample ("%8.5f" degrees).
std::vector<std::string> drive_position_args(const DriveSlotSample& sample);

// The route page calls that draw the day: a start marker and a centring at each trip start, an
// end marker at the sample before each later trip start and at the day's last sample, the route
// line through every other sample. The map is cleared first.
std::vector<ScriptRequest> drive_route_calls(const DriveDayRecord& day);
// The number of slots with a sample.
int drive_sample_count(const DriveDayRecord& day);

// What one replay step shows.
struct ReplayStep {
    std::vector<ScriptRequest> route_calls;
    std::vector<ScriptRequest> address_calls;
    bool has_texts = false; // date, time, latitude and longitude below are to be shown
    std::string date;
    std::string time;
    std::string latitude;
    std::string longitude;
    int slider = -1;       // new slider position, -1 to leave it
    bool finished = false; // the last sample was passed: the replay stops
};

class DriveReplay {
public:
    // Starts over on day (null: nothing to replay).
    void Reset(const DriveDayRecord* day);

    // One timer tick. marker_request is consumed when a sample is shown.
    ReplayStep Step(bool time_labels, bool& marker_request);

    // The slider was released at position (0..100): the replay continues behind that point.
    // Returns the calls to make (the replay line is cleared); nothing without samples.
    std::vector<ScriptRequest> Seek(int position);

    int SampleCount() const { return m_sampleCount; }
    int StepCount() const { return m_step; }
    int Slot() const { return m_slot; }

private:
    const DriveDayRecord* m_day = nullptr;
    int m_sampleCount = 0;
    int m_step = 0;
    int m_slot = -1;
};

} // namespace trevik
