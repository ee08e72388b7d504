// Queries of the event tree of a recording index.
#pragma once

#include "na_event.h"
#include "splay_tree.h"

#include <cstdint>
#include <vector>

namespace trevik {

class DataCtrl;

// Collects the spans that overlap [from, to] (both inclusive). Spans last at most 60 seconds, so a
// subtree is entered only when it can still hold one.
class EventOverlapTraversaler : public tree::traversaler<NaEvent> {
public:
    EventOverlapTraversaler(std::int32_t from, std::int32_t to, std::vector<NaEvent>& out)
        : from_(from), to_(to), out_(out) {}

    void visit(const NaEvent& span) override;
    bool go_left() override { return go_left_; }
    bool go_right() override { return go_right_; }

private:
    std::int32_t from_;
    std::int32_t to_;
    bool go_left_ = false;
    bool go_right_ = false;
    std::vector<NaEvent>& out_;
};

// Replaces the content of out with every span of the index's event tree that overlaps
// [from, to], in traversal order.
void collect_overlapping_events(std::vector<NaEvent>& out, const DataCtrl& index, std::int32_t from,
                                std::int32_t to);

} // namespace trevik
