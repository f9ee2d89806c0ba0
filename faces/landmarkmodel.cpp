#include "faces/landmarkmodel.h"

#include <dlib/float_details.h>
#include <dlib/serialize.h>
#include <sys/mman.h>

#include <QFile>
#include <QSysInfo>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

namespace sortivo {

namespace {

// dlib's serialization decoded from memory, as dlib's deserialize functions
// decode it from a stream; anything else is a serialization_error.
class ModelReader {
public:
    ModelReader(const uchar *data, qint64 size) : at_(data), end_(data + size) {}

    // dlib's integers: a control byte (the sign in its top bit for signed
    // types, the length in its low bits), then the bytes, lowest first.
    template <typename T>
    T integer() {
        need(1);
        const uchar control = *at_++;
        const unsigned size = std::is_signed_v<T> ? control & 0x0F : control & 0x8F;
        if (size == 0 || size > std::min<size_t>(sizeof(T), 8)) fail();
        need(size);
        uint64_t value = 0;
        if (end_ - at_ >= 8 && QSysInfo::ByteOrder == QSysInfo::LittleEndian) {
            // All eight bytes at once, the ones past the number masked off.
            std::memcpy(&value, at_, 8);
            if (size < 8) value &= (uint64_t(1) << (8 * size)) - 1;
        } else {
            for (unsigned i = size; i-- > 0;) value = (value << 8) | at_[i];
        }
        at_ += size;
        T item = static_cast<T>(value);
        if (std::is_signed_v<T> && (control & 0x80)) item *= -1;
        return item;
    }

    // dlib's floats: a mantissa and an exponent, converted as dlib converts
    // them, std::ldexp((float)mantissa, exponent). The older text form (any
    // of the bits 0x70 set) is not read.
    float real() {
        need(1);
        if ((*at_ & 0x70) != 0) fail();
        const dlib::int64 mantissa = integer<dlib::int64>();
        const dlib::int16 exponent = integer<dlib::int16>();
        const float value = static_cast<float>(mantissa);
        // A whole number scaled by a power of two that keeps it a normal
        // float is exact, as ldexp is: the common case, without the call.
        if (exponent >= -126 && exponent <= 64) return value * powerOfTwo(exponent);
        dlib::float_details details;
        details.mantissa = mantissa;
        details.exponent = exponent;
        return details;
    }

    // A count of items of at least `itemBytes` bytes each, checked against
    // what is left, so that nothing claims more memory than the file holds.
    unsigned long count(unsigned long itemBytes) {
        const unsigned long items = integer<unsigned long>();
        if (items > static_cast<unsigned long>(end_ - at_) / itemBytes) fail();
        return items;
    }

    // The length of a column matrix whose numbers follow.
    long columnRows() {
        long rows = integer<long>(), cols = integer<long>();
        if (rows < 0 || cols < 0) rows *= -1, cols *= -1;
        // A float takes at least four bytes.
        if (cols != 1 ||
            static_cast<unsigned long>(rows) > static_cast<unsigned long>(end_ - at_) / 4)
            fail();
        return rows;
    }

    void read(dlib::matrix<float, 0, 1> &column) {
        const long rows = columnRows();
        column.set_size(rows, 1);
        for (long r = 0; r < rows; ++r) column(r) = real();
    }

    // A column matrix of exactly `rows` numbers, into `values`.
    void readColumn(float *values, long rows) {
        if (columnRows() != rows) fail();
        for (long r = 0; r < rows; ++r) values[r] = real();
    }

    void read(unsigned long &index) { index = integer<unsigned long>(); }

    void read(dlib::vector<float, 2> &point) {
        point.x() = real();
        point.y() = real();
    }

    template <typename T>
    void read(std::vector<T> &items) {
        items.resize(count(1));
        for (T &item : items) read(item);
    }

private:
    static float powerOfTwo(int exponent) {
        static const auto table = [] {
            std::array<float, 64 + 127> powers{};
            for (int e = -126; e <= 64; ++e)
                powers[static_cast<size_t>(e + 126)] = std::ldexp(1.0f, e);
            return powers;
        }();
        return table[static_cast<size_t>(exponent + 126)];
    }

    void need(size_t bytes) const {
        if (static_cast<size_t>(end_ - at_) < bytes) fail();
    }
    [[noreturn]] static void fail() {
        throw dlib::serialization_error("Error deserializing the landmark model");
    }

    const uchar *at_;
    const uchar *end_;
};

}  // namespace

LandmarkModel::LeafMemory::LeafMemory(size_t capacity)
    : values(nullptr), bytes(std::max<size_t>(capacity, 1) * sizeof(float)) {
    void *const memory =
        mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) throw std::bad_alloc();
    // Only advice: without huge pages the model works the same, slower.
    madvise(memory, bytes, MADV_HUGEPAGE);
    values = static_cast<float *>(memory);
}

LandmarkModel::LeafMemory::~LeafMemory() { munmap(values, bytes); }

LandmarkModel::LandmarkModel(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() == 0)
        throw dlib::serialization_error("Unable to read " + path.toStdString());
    // Mapped, not copied: the pages are the file's own, let go when unmapped.
    const uchar *const data = file.map(0, file.size());
    if (!data) throw dlib::serialization_error("Unable to map " + path.toStdString());
    ModelReader reader(data, file.size());
    const auto fail = [] {
        throw dlib::serialization_error("Error deserializing the landmark model");
    };
    if (reader.integer<int>() != 1)
        throw dlib::serialization_error(
            "Unexpected version found while deserializing "
            "dlib::shape_predictor.");
    reader.read(initialShape_);
    shapeSize_ = initialShape_.size();
    // Room for as many floats as the file could hold; only what is written
    // takes memory.
    leaves_ = std::make_unique<LeafMemory>(static_cast<size_t>(file.size()) / 4);
    const size_t leafCapacity = leaves_->bytes / sizeof(float) / std::max<size_t>(shapeSize_, 1);
    size_t leaves = 0;
    forests_.resize(reader.count(1));
    for (std::vector<Tree> &forest : forests_) {
        forest.resize(reader.count(2));
        for (Tree &tree : forest) {
            tree.firstSplit = splits_.size();
            tree.splits = reader.count(4);
            for (unsigned long i = 0; i < tree.splits; ++i) {
                Split split;
                split.idx1 = reader.integer<unsigned long>();
                split.idx2 = reader.integer<unsigned long>();
                split.thresh = reader.real();
                splits_.push_back(split);
            }
            // Every path through the splits ends at a leaf of the shape's size.
            tree.firstLeaf = leaves;
            if (reader.count(2) != tree.splits + 1) fail();
            for (unsigned long i = 0; i <= tree.splits; ++i) {
                if (leaves == leafCapacity) fail();
                reader.readColumn(leaves_->values + leaves * shapeSize_, shapeSize_);
                ++leaves;
            }
        }
    }
    reader.read(anchorIdx_);
    reader.read(deltas_);
    if (anchorIdx_.size() != forests_.size() || deltas_.size() != forests_.size()) fail();
    // Each cascade places its feature pixels around landmarks of the shape,
    // and each split compares two of them.
    for (size_t iter = 0; iter < forests_.size(); ++iter) {
        if (deltas_[iter].size() != anchorIdx_[iter].size()) fail();
        for (unsigned long anchor : anchorIdx_[iter])
            if (anchor >= static_cast<unsigned long>(shapeSize_ / 2)) fail();
        for (const Tree &tree : forests_[iter])
            for (unsigned long i = 0; i < tree.splits; ++i) {
                const Split &split = splits_[tree.firstSplit + i];
                if (split.idx1 >= anchorIdx_[iter].size() || split.idx2 >= anchorIdx_[iter].size())
                    fail();
            }
    }
}

void LandmarkModel::serialize(std::ostream &out) const {
    std::vector<std::vector<dlib::impl::regression_tree>> forests(forests_.size());
    for (size_t iter = 0; iter < forests_.size(); ++iter)
        for (const Tree &flat : forests_[iter]) {
            dlib::impl::regression_tree tree;
            for (unsigned long i = 0; i < flat.splits; ++i) {
                const Split &split = splits_[flat.firstSplit + i];
                tree.splits.push_back({split.idx1, split.idx2, split.thresh});
            }
            for (unsigned long i = 0; i <= flat.splits; ++i) {
                const float *const values = leafValues(flat.firstLeaf + i);
                tree.leaf_values.push_back(dlib::mat(values, shapeSize_));
            }
            forests[iter].push_back(std::move(tree));
        }
    dlib::serialize(1, out);
    dlib::serialize(initialShape_, out);
    dlib::serialize(forests, out);
    dlib::serialize(anchorIdx_, out);
    dlib::serialize(deltas_, out);
}

}  // namespace sortivo
