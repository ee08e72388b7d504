/*
 * Collects the events of an index's event tree that overlap a time range, pruning subtrees by
 * start time.
 */
#include "event_timeline.h"

#include "data_ctrl.h"

namespace trevik {

void EventOverlapTraversaler::visit(const NaEvent& span) {
    // The start is widened to 64 bits so that start + 60 cannot overflow.
    go_left_ = static_cast<std::int64_t>(span.start) + 60 >= from_;
    go_right_ = span.start <= to_;
    if (span.end >= from_ && span.start <= to_) {
        out_.push_back(span);
    }
}

void collect_overlapping_events(std::vector<NaEvent>& out, const DataCtrl& index, std::int32_t from,
                                std::int32_t to) {
    out.clear();
    EventOverlapTraversaler visitor(from, to, out);
    tree::traverse_tree(index.event_tree, visitor);
}

} // namespace trevik
