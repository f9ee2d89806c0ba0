#include "faces/landmarkmodel.h"

#include <dlib/float_details.h>
#include <dlib/serialize.h>

#include <QFile>
#include <QSysInfo>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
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

    void read(dlib::matrix<float, 0, 1> &column) {
        long rows = integer<long>(), cols = integer<long>();
        if (rows < 0 || cols < 0) rows *= -1, cols *= -1;
        // A float takes at least four bytes.
        if (cols != 1 ||
            static_cast<unsigned long>(rows) > static_cast<unsigned long>(end_ - at_) / 4)
            fail();
        column.set_size(rows, 1);
        for (long r = 0; r < rows; ++r) column(r) = real();
    }

    void read(dlib::impl::regression_tree &tree) {
        tree.splits.resize(count(4));
        for (dlib::impl::split_feature &split : tree.splits) {
            split.idx1 = integer<unsigned long>();
            split.idx2 = integer<unsigned long>();
            split.thresh = real();
        }
        tree.leaf_values.resize(count(2));
        for (dlib::matrix<float, 0, 1> &leaf : tree.leaf_values) read(leaf);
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

LandmarkModel::LandmarkModel(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() == 0)
        throw dlib::serialization_error("Unable to read " + path.toStdString());
    // Mapped, not copied: the pages are the file's own, let go when unmapped.
    const uchar *const data = file.map(0, file.size());
    if (!data) throw dlib::serialization_error("Unable to map " + path.toStdString());
    ModelReader reader(data, file.size());
    if (reader.integer<int>() != 1)
        throw dlib::serialization_error(
            "Unexpected version found while deserializing "
            "dlib::shape_predictor.");
    reader.read(initialShape_);
    reader.read(forests_);
    reader.read(anchorIdx_);
    reader.read(deltas_);
    if (anchorIdx_.size() != forests_.size() || deltas_.size() != forests_.size())
        throw dlib::serialization_error("Error deserializing the landmark model");
}

void LandmarkModel::serialize(std::ostream &out) const {
    dlib::serialize(1, out);
    dlib::serialize(initialShape_, out);
    dlib::serialize(forests_, out);
    dlib::serialize(anchorIdx_, out);
    dlib::serialize(deltas_, out);
}

}  // namespace sortivo
