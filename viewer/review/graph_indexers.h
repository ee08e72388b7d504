// The graph's readers of the recording store's samples: an axis indexer hands out the values of
// one sample (X, Y, Z or the speed), a value indexer the axis indexer of each second.
#pragma once

#include "indexer.h"

#include "data_ctrl.h"
#include "records.h"

#include <cstdint>

namespace trevik {

using axis_indexer = nsutilex::indexer<int, int>;
using value_indexer = nsutilex::indexer<int, axis_indexer>;

// X, Y and Z of a G-sensor sample at keys 0, 1 and 2.
class sensor_axis_indexer final : public axis_indexer {
public:
    explicit sensor_axis_indexer(const SensorSample* sample = nullptr) : sample_(sample) {}
    void point_at(const SensorSample* sample) { sample_ = sample; }

    const int* at(const int& key) const override;
    int begin() const override { return 0; }
    int size() const override { return sample_ != nullptr ? 3 : 0; }

private:
    const SensorSample* sample_;
};

// The speed of a GPS sample at key 0.
class speed_axis_indexer final : public axis_indexer {
public:
    explicit speed_axis_indexer(const GpsSample* sample = nullptr) : sample_(sample) {}
    void point_at(const GpsSample* sample) { sample_ = sample; }

    const int* at(const int& key) const override;
    int begin() const override { return 0; }
    int size() const override { return sample_ != nullptr ? 1 : 0; }

private:
    const GpsSample* sample_;
};

// The G-sensor samples of count timeline seconds from first. Every at() re-points one shared
// axis indexer, so a caller reads the returned indexer before the next at().
class sensor_value_indexer final : public value_indexer {
public:
    sensor_value_indexer(const DataCtrl* store, std::int32_t first, std::int32_t count)
        : store_(store), first_(first), count_(count) {}

    const axis_indexer* at(const int& second) const override;
    int begin() const override { return first_; }
    int size() const override { return count_; }

private:
    const DataCtrl* store_;
    std::int32_t first_;
    std::int32_t count_;
};

// The GPS samples (their speeds) of count timeline seconds from first; shares one axis indexer
// like sensor_value_indexer.
class speed_value_indexer final : public value_indexer {
public:
    speed_value_indexer(const DataCtrl* store, std::int32_t first, std::int32_t count)
        : store_(store), first_(first), count_(count) {}

    const axis_indexer* at(const int& second) const override;
    int begin() const override { return first_; }
    int size() const override { return count_; }

private:
    const DataCtrl* store_;
    std::int32_t first_;
    std::int32_t count_;
};

} // namespace trevik
