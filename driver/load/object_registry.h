#pragma once
// The object registry: the keyed collection every kind of driver record lives
// in (request records by file object, kernel handlers by event source, V drive
// names by their text, pending event reads, service request entries).  Keys
// may repeat (several handlers watch one source); records keep their address
// until they are erased.  Memory comes from the driver's allocator.
//
// Not locked: every registry operation runs inside the driver's synchronised
// call.

#include <cstddef>
#include <functional>
#include <list>
#include <memory_resource>
#include <vector>

namespace tarnwick::driver {

template <class Key, class Record, class Hash = std::hash<Key>>
class ObjectRegistry {
public:
    explicit ObjectRegistry(std::size_t buckets, std::pmr::memory_resource* memory = std::pmr::get_default_resource())
        : buckets_(buckets == 0 ? 1 : buckets, Bucket(memory), memory) {}

    ObjectRegistry(const ObjectRegistry&) = delete;
    ObjectRegistry& operator=(const ObjectRegistry&) = delete;

    // Makes a value-initialised record under key and returns it.
    template <class... Args>
    Record& insert(const Key& key, Args&&... args) {
        Bucket& b = bucket(key);
        b.emplace_back(key, std::forward<Args>(args)...);
        ++size_;
        return b.back().record;
    }

    // The first record under key, or null.
    Record* find(const Key& key) {
        for (Node& n : bucket(key))
            if (n.key == key) return &n.record;
        return nullptr;
    }
    const Record* find(const Key& key) const { return const_cast<ObjectRegistry*>(this)->find(key); }

    // Calls fn(key, record) for every record until fn returns false; returns
    // false when it was stopped.  fn must not insert or erase.
    template <class F>
    bool for_each(F&& fn) {
        for (Bucket& b : buckets_)
            for (Node& n : b)
                if (!fn(static_cast<const Key&>(n.key), n.record)) return false;
        return true;
    }

    // Calls fn(record) for the records under key, in insertion order, until
    // fn returns false.
    template <class F>
    bool for_each_of(const Key& key, F&& fn) {
        for (Node& n : bucket(key))
            if (n.key == key && !fn(n.record)) return false;
        return true;
    }

    // Frees one record (found by its address under key).
    bool erase(const Key& key, const Record* record) {
        Bucket& b = bucket(key);
        for (auto it = b.begin(); it != b.end(); ++it) {
            if (&it->record == record) {
                b.erase(it);
                --size_;
                return true;
            }
        }
        return false;
    }

    // Frees every record under key; returns how many.
    std::size_t erase_all(const Key& key) {
        const std::size_t n = bucket(key).remove_if([&](const Node& node) { return node.key == key; });
        size_ -= n;
        return n;
    }

    void clear() {
        for (Bucket& b : buckets_) b.clear();
        size_ = 0;
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::size_t bucket_count() const { return buckets_.size(); }

private:
    struct Node {
        template <class... Args>
        explicit Node(const Key& k, Args&&... args) : key(k), record(std::forward<Args>(args)...) {}
        Key key;
        Record record{};
    };
    using Bucket = std::pmr::list<Node>;

    Bucket& bucket(const Key& key) { return buckets_[Hash{}(key) % buckets_.size()]; }

    std::pmr::vector<Bucket> buckets_;
    std::size_t size_ = 0;
};

}  // namespace tarnwick::driver
