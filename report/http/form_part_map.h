#pragma once

#include <QString>
#include <QStringView>

#include <cstdint>
#include <utility>
#include <vector>

// Name → text map of the multipart form. Its order of iteration decides the
// order of the parts on the wire, so it is fixed here: the hash of a name is
// h = h * 33 + c over its UTF-16 code units from 0 in unsigned 32-bit
// arithmetic, the bucket is h modulo the bucket count (17 at first), a new
// name goes to the front of its bucket, and iteration walks the buckets in
// ascending order, each front to back. Setting an existing name replaces its
// value in place. The map grows only when it holds more than 2.25 entries per
// bucket (more than 38 at first); it then takes the next bucket count of its
// prime list at or above count / 0.75 and re-inserts every entry, in
// iteration order, at the front of its new bucket.
// Not thread-safe; the form guards it.
class FormPartMap {
 public:
  static constexpr uint32_t kInitialBuckets = 17;

  FormPartMap();

  static uint32_t Hash(QStringView name);

  // Sets `name` to `value`; returns the previous value, empty when the name is new.
  QString Set(const QString& name, const QString& value);
  // The value of `name`, or null when the map does not hold it.
  const QString* Find(const QString& name) const;
  bool Contains(const QString& name) const { return Find(name) != nullptr; }
  int Size() const { return count_; }
  bool IsEmpty() const { return count_ == 0; }
  uint32_t BucketCount() const { return static_cast<uint32_t>(buckets_.size()); }
  // Removes every entry and returns to 17 buckets.
  void Clear();
  // (name, value) pairs in iteration order.
  std::vector<std::pair<QString, QString>> Entries() const;

 private:
  struct Entry {
    QString name;
    QString value;
  };
  void Rehash(uint32_t bucket_count);

  // Each bucket holds its entries from back (front of the list) to front: the
  // newest entry is last, and iteration reads a bucket from its end.
  std::vector<std::vector<Entry>> buckets_;
  int count_ = 0;
};
