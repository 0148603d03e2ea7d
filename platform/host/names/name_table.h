// A flat hash table from short names (up to 14 bytes; every DOS name fits) to a number. DOS
// names are looked up once per path component and per alias candidate, so the table keeps its
// keys inline and allocates only when it grows.
#pragma once
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace host {

class NameTable {
 public:
  static constexpr size_t longest = 14;

  void reserve(size_t names) {
    size_t want = 16;
    while (want < names * 2) want *= 2;
    if (want > slots_.size()) rehash(want);
  }
  // Empties the table. A small one keeps its slots for the next use; a larger one lets them
  // go, as going over all of them again for every small folder after it would cost more.
  void clear() {
    if (slots_.size() > 64) {
      slots_ = std::vector<Slot>();
    } else if (count_ > 0) {
      for (Slot &s : slots_) s.used = false;
    }
    count_ = 0;
  }
  // The value stored for NAME, or null. Names longer than `longest` are never stored.
  const uint32_t *find(std::string_view name) const {
    if (slots_.empty() || name.size() > longest) return nullptr;
    Key key = make_key(name);
    for (size_t i = hash(key) & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
      const Slot &s = slots_[i];
      if (!s.used) return nullptr;
      if (s.key.a == key.a && s.key.b == key.b) return &s.value;
    }
  }
  // The value of NAME, stored as VALUE first when NAME is new (then ADDED is true). NAME must
  // not be longer than `longest`; the reference lasts until the next change of the table.
  uint32_t &emplace(std::string_view name, uint32_t value, bool &added) {
    if ((count_ + 1) * 2 > slots_.size()) rehash(slots_.empty() ? 16 : slots_.size() * 2);
    Key key = make_key(name.substr(0, longest));
    for (size_t i = hash(key) & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
      Slot &s = slots_[i];
      if (!s.used) {
        s.key = key;
        s.value = value;
        s.used = true;
        count_++;
        added = true;
        return s.value;
      }
      if (s.key.a == key.a && s.key.b == key.b) {
        added = false;
        return s.value;
      }
    }
  }
  // Stores VALUE for NAME unless NAME is there already; true when it was stored.
  bool insert(std::string_view name, uint32_t value) {
    if (name.size() > longest) return false;
    bool added;
    emplace(name, value, added);
    return added;
  }
  // Stores VALUE for NAME, replacing what was there.
  void assign(std::string_view name, uint32_t value) {
    if (name.size() > longest) return;
    bool added;
    emplace(name, value, added) = value;
  }

 private:
  struct Key {
    uint64_t a = 0, b = 0;
  };
  struct Slot {
    Key key;
    uint32_t value = 0;
    bool used = false;
  };

  // The name's bytes, zeros after them, its length in the last byte ("A" and "A\0" stay
  // apart). Built from loads that stay within the name (two overlapping ones from 4 bytes on)
  // rather than a copy of a varying length, which costs a call for every lookup.
  static Key make_key(std::string_view name) {
    const char *p = name.data();
    size_t n = name.size();
    Key k;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (n >= 8) {
      uint64_t tail;
      memcpy(&k.a, p, 8);
      memcpy(&tail, p + n - 8, 8);
      k.b = n > 8 ? tail >> (8 * (16 - n)) : 0;  // bytes 8 to n-1
    } else if (n >= 4) {
      uint32_t head, tail;
      memcpy(&head, p, 4);
      memcpy(&tail, p + n - 4, 4);
      k.a = head | uint64_t(tail) << (8 * (n - 4));
      k.b = 0;
    } else {
      k.a = 0;
      for (size_t i = 0; i < n; i++) k.a |= uint64_t(uint8_t(p[i])) << (8 * i);
      k.b = 0;
    }
    k.b |= uint64_t(n) << 56;
#else
    char bytes[16] = {};
    memcpy(bytes, p, n);
    bytes[15] = char(n);
    memcpy(&k.a, bytes, 8);
    memcpy(&k.b, bytes + 8, 8);
#endif
    return k;
  }
  // Every bit of the key reaches the low bits the slot is taken from. A multiply alone carries
  // a byte's change only upwards, so aliases that differ in their last bytes alone (NAME~1.GZ,
  // NAME~2.GZ, ...) met in one slot and probed along each other: a folder of thousands of
  // names sharing a prefix cost a probe per name already there.
  static size_t hash(const Key &k) {
    uint64_t h = k.a ^ (k.b * 0x9E3779B97F4A7C15ull);
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    return size_t(h ^ (h >> 33));
  }
  void rehash(size_t size) {
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.assign(size, Slot{});
    for (const Slot &s : old) {
      if (!s.used) continue;
      for (size_t i = hash(s.key) & (size - 1);; i = (i + 1) & (size - 1)) {
        if (!slots_[i].used) {
          slots_[i] = s;
          break;
        }
      }
    }
  }

  std::vector<Slot> slots_;
  size_t count_ = 0;
};

}  // namespace host
