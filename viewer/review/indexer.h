// A key-to-value view, so that one curve routine can read the three G-sensor axes and the single
// speed value, second by second, without copying samples out of the recording store.
#pragma once

namespace trevik::nsutilex {

template <typename Key, typename Value> class indexer {
public:
    // The value at a key; never null (keys outside the range give an implementation's dummy).
    virtual const Value* at(const Key& key) const = 0;
    // The first key; the keys run from begin() to begin() + size() - 1.
    virtual Key begin() const = 0;
    virtual int size() const = 0;

protected:
    // Never owned or deleted through the interface.
    ~indexer() = default;
};

} // namespace trevik::nsutilex
