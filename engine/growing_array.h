// An array of plain items that grows at its end without holding its old and new storage at
// once: large blocks are grown by realloc, which moves their pages instead of copying them.
// For the big arrays that fill up while a count's other large buffers are still held.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace tallyweave::engine {

template <typename T>
class GrowingArray {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    GrowingArray() = default;
    GrowingArray(GrowingArray&& other) noexcept
        : m_items(std::exchange(other.m_items, nullptr)), m_size(std::exchange(other.m_size, 0)),
          m_capacity(std::exchange(other.m_capacity, 0))
    {
    }
    GrowingArray& operator=(GrowingArray&& other) noexcept
    {
        std::swap(m_items, other.m_items);
        std::swap(m_size, other.m_size);
        std::swap(m_capacity, other.m_capacity);
        return *this;
    }
    GrowingArray(const GrowingArray&) = delete;
    GrowingArray& operator=(const GrowingArray&) = delete;
    ~GrowingArray() { std::free(m_items); }

    void push_back(const T& item)
    {
        if (m_size == m_capacity)
            grow(m_size + 1);
        m_items[m_size++] = item;
    }
    void append(const T* first, std::size_t count)
    {
        if (m_size + count > m_capacity)
            grow(m_size + count);
        if (count)
            std::memcpy(m_items + m_size, first, count * sizeof(T));
        m_size += count;
    }

    // Grows (the new items left uninitialised, for the caller to fill) or shrinks to `size`.
    void resize(std::size_t size)
    {
        if (size > m_capacity)
            grow(size);
        m_size = size;
    }

    // Gives back the room beyond the items (in place: a large block keeps its pages).
    void shrinkToFit()
    {
        if (m_capacity > m_size && m_size > 0) {
            if (void* shrunk = std::realloc(m_items, m_size * sizeof(T))) {
                m_items = static_cast<T*>(shrunk);
                m_capacity = m_size;
            }
        }
    }

    std::size_t size() const { return m_size; }
    std::size_t capacity() const { return m_capacity; }
    bool empty() const { return m_size == 0; }
    T* data() { return m_items; }
    const T* data() const { return m_items; }
    T& operator[](std::size_t i) { return m_items[i]; }
    const T& operator[](std::size_t i) const { return m_items[i]; }
    const T& back() const { return m_items[m_size - 1]; }
    T* begin() { return m_items; }
    T* end() { return m_items + m_size; }
    const T* begin() const { return m_items; }
    const T* end() const { return m_items + m_size; }

private:
    void grow(std::size_t least)
    {
        // Large blocks grow in smaller steps: realloc moves their pages rather than copying
        // them, so growing often costs little, and less room is left unused at the end.
        constexpr std::size_t kLargeBytes = 64u << 20;
        std::size_t capacity = m_capacity + (m_capacity * sizeof(T) >= kLargeBytes ? m_capacity / 8 : m_capacity / 2);
        if (capacity < least)
            capacity = least;
        if (capacity < 64)
            capacity = 64;
        void* grown = std::realloc(m_items, capacity * sizeof(T));
        if (!grown)
            throw std::bad_alloc();
        m_items = static_cast<T*>(grown);
        m_capacity = capacity;
    }

    T* m_items = nullptr;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
};

}  // namespace tallyweave::engine
