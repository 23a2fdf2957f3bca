/*
 * Implements the fixed-order separate-chaining map. Set and Find hash a name into one bucket and
 * scan it, and Set appends new entries and may grow the table. Entries walks the buckets in
 * ascending order, each from its last element, and Rehash uses the same walk to carry entries into
 * the larger table.
 */
#include "report/http/form_part_map.h"

#include <algorithm>
#include <array>

namespace {

// Bucket counts the map grows through.
constexpr std::array<uint32_t, 24> kBucketCounts = {17,   23,   29,   37,   41,   53,    67,    83,
                                                    103,  131,  163,  211,  257,  331,   409,   521,
                                                    647,  821,  1031, 1291, 1627, 2053,  2591,  3251};
constexpr double kOptimalLoad = 0.75;
constexpr double kHighLoad = 2.25;

uint32_t PickBucketCount(int entries) {
  // Example: 39 entries in 17 buckets exceed 38.25, so the wanted count is 52 and 53 is picked.
  const double wanted = entries / kOptimalLoad;
  for (uint32_t count : kBucketCounts) {
    if (count >= wanted) return count;
  }
  // Past the list an odd count near the wanted one still spreads the hashes.
  return static_cast<uint32_t>(wanted) | 1u;
}

}  // namespace

FormPartMap::FormPartMap() : buckets_(kInitialBuckets) {}

uint32_t FormPartMap::Hash(QStringView name) {
  uint32_t h = 0;
  // For "ab": 97 * 33 + 98 = 3299, which lands in bucket 1 of 17.
  for (QChar c : name) h = h * 33u + c.unicode();
  return h;
}

QString FormPartMap::Set(const QString& name, const QString& value) {
  std::vector<Entry>& bucket = buckets_[Hash(name) % buckets_.size()];
  for (Entry& entry : bucket) {
    if (entry.name == name) return std::exchange(entry.value, value);
  }
  bucket.push_back({name, value});
  ++count_;
  if (count_ > kHighLoad * static_cast<double>(buckets_.size())) Rehash(PickBucketCount(count_));
  return {};
}

const QString* FormPartMap::Find(const QString& name) const {
  const std::vector<Entry>& bucket = buckets_[Hash(name) % buckets_.size()];
  for (const Entry& entry : bucket) {
    if (entry.name == name) return &entry.value;
  }
  return nullptr;
}

void FormPartMap::Clear() {
  buckets_.assign(kInitialBuckets, {});
  count_ = 0;
}

std::vector<std::pair<QString, QString>> FormPartMap::Entries() const {
  std::vector<std::pair<QString, QString>> entries;
  entries.reserve(static_cast<size_t>(count_));
  for (const std::vector<Entry>& bucket : buckets_) {
    for (auto it = bucket.rbegin(); it != bucket.rend(); ++it) entries.emplace_back(it->name, it->value);
  }
  return entries;
}

void FormPartMap::Rehash(uint32_t bucket_count) {
  if (bucket_count <= buckets_.size()) return;
  const std::vector<std::pair<QString, QString>> entries = Entries();
  buckets_.assign(bucket_count, {});
  // Entries lists each old bucket newest first, and push_back makes each re-inserted entry the
  // newest. So names that share a new bucket come out in the reverse of the order Entries listed
  // them.
  for (const auto& [name, value] : entries) buckets_[Hash(name) % bucket_count].push_back({name, value});
}
