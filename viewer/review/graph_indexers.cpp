#include "graph_indexers.h"

namespace trevik {

namespace {

// What a key outside an indexer's range reads; callers test size() and never rely on it.
const int dummy_value = 0;

} // namespace

const int* sensor_axis_indexer::at(const int& key) const {
    if (sample_ == nullptr) {
        return &dummy_value;
    }
    switch (key) {
    case 0:
        return &sample_->x;
    case 1:
        return &sample_->y;
    case 2:
        return &sample_->z;
    default:
        return &dummy_value;
    }
}

const int* speed_axis_indexer::at(const int& key) const {
    return sample_ != nullptr && key == 0 ? &sample_->speed : &dummy_value;
}

const axis_indexer* sensor_value_indexer::at(const int& second) const {
    // One axis indexer for every second read: drawing a curve allocates nothing.
    static sensor_axis_indexer shared;
    shared.point_at(second >= 0 && store_ != nullptr ? store_->GetSensorSample(second) : nullptr);
    return &shared;
}

const axis_indexer* speed_value_indexer::at(const int& second) const {
    static speed_axis_indexer shared;
    shared.point_at(second >= 0 && store_ != nullptr ? store_->GetGpsSample(second) : nullptr);
    return &shared;
}

} // namespace trevik
