// An owning array of a fixed count of elements, allocated once. An allocation that fails leaves
// the array empty instead of throwing, so a drawing routine that asks for a missing element gets
// its fallback and goes on.
#pragma once

#include <cstddef>
#include <memory>
#include <new>

namespace trevik {

template <typename T> class safe_array {
public:
    explicit safe_array(std::size_t count) {
        try {
            data_ = std::make_unique<T[]>(count);
            count_ = count;
        } catch (const std::bad_alloc&) {
            data_.reset();
            count_ = 0;
        }
    }
    safe_array(const safe_array&) = delete;
    safe_array& operator=(const safe_array&) = delete;

    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }

    // The element at index, or null outside the array.
    T* get(long long index) {
        return index >= 0 && static_cast<unsigned long long>(index) < count_
                   ? &data_[static_cast<std::size_t>(index)]
                   : nullptr;
    }
    const T* get(long long index) const { return const_cast<safe_array*>(this)->get(index); }

private:
    std::unique_ptr<T[]> data_;
    std::size_t count_ = 0;
};

} // namespace trevik
