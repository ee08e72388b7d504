// Text forms of the frame pump's steps and of an hour's parsed log, for people inspecting a card
// and for golden tests.
#pragma once

#include "data_ctrl.h"
#include "frame_packet.h"

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>

namespace trevik {

// One line for a pump step that returned result: the target time, the four frame sizes, the
// audio size, the packet's date, the second-changed and GPS flags and the channel-file flags;
// "end" for a step that returned -1.
std::string pump_step_line(const FramePacket& packet, const DataCtrl& index, int result);

// Parses the hour's log when it was not parsed yet, then writes per second the stored G-sensor
// values, latitude, longitude and speed, the mean sample and the hour's logged events. Paths are
// shown relative to base.
void dump_hour_log(std::ostream& out, DataCtrl& index, std::int32_t hour_position,
                   const std::filesystem::path& base);

} // namespace trevik
