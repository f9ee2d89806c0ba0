// convert_model MANIFEST BIN OUTPUT
//
// Turns the face recognition weights published as a TensorFlow.js weights
// manifest and its binary shard into a dlib model file for FaceDescriptorNet.
// The weights are copied unchanged; only their layout is rearranged.

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QString>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "faces/descriptornet.h"
#include "faces/facedescriptor.h"

using namespace sortivo;

namespace {

// Every failed check in this tool throws one of these with a finished message, and main prints it
// and returns 1.
struct ConversionError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The values are stored flat with the last dimension varying fastest. For tensors built by
// readTensors, the number of values is the product of the dimensions.
struct Tensor {
    std::vector<long> shape;
    std::vector<float> values;
};

// Used only in error messages; {3, 3, 32, 64} gives "[3, 3, 32, 64]".
std::string shapeText(const std::vector<long> &shape) {
    std::string text = "[";
    for (size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

QByteArray readWholeFile(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ConversionError("cannot read " + path.toStdString() + ": " +
                              file.errorString().toStdString());
    return file.readAll();
}

// Reads every tensor of the manifest from the shard, in manifest order.
std::map<std::string, Tensor> readTensors(const QString &manifestPath, const QString &binPath) {
    QJsonParseError parseError;
    const QJsonDocument manifest =
        QJsonDocument::fromJson(readWholeFile(manifestPath), &parseError);
    if (manifest.isNull())
        throw ConversionError("manifest is not JSON: " + parseError.errorString().toStdString());
    // A single running offset walks through one binary file, so a manifest split over several
    // groups or files cannot be read here.
    if (!manifest.isArray() || manifest.array().size() != 1)
        throw ConversionError("manifest must hold exactly one weight group");
    const QJsonObject group = manifest.array().at(0).toObject();
    if (group.value("paths").toArray().size() != 1)
        throw ConversionError("manifest must name exactly one weight file");

    const QByteArray bin = readWholeFile(binPath);
    const auto *bytes = reinterpret_cast<const unsigned char *>(bin.constData());
    const qint64 binSize = bin.size();
    // No offsets are read from the manifest. Tensors lie back to back, each starting where the one
    // before it ended, so the entries must be visited in manifest order.
    qint64 offset = 0;

    std::map<std::string, Tensor> tensors;
    for (const QJsonValue &entry : group.value("weights").toArray()) {
        const QJsonObject weight = entry.toObject();
        const std::string name = weight.value("name").toString().toStdString();
        if (name.empty()) throw ConversionError("manifest entry without a name");
        if (weight.value("dtype").toString() != "float32")
            throw ConversionError(name + ": dtype " +
                                  weight.value("dtype").toString().toStdString() +
                                  " is not float32");

        Tensor tensor;
        qint64 count = 1;
        for (const QJsonValue &dim : weight.value("shape").toArray()) {
            // toInt falls back to -1 when the value is not a whole number, so text and fractions
            // are rejected together with zero and negative sizes.
            const long size = dim.toInt(-1);
            if (size <= 0) throw ConversionError(name + ": bad shape");
            tensor.shape.push_back(size);
            count *= size;
        }
        // A missing shape also reads as an empty array; without this check count would stay 1 and
        // the entry would pass as a single value.
        if (tensor.shape.empty()) throw ConversionError(name + ": no shape");

        const bool quantized = weight.contains("quantization");
        const QJsonObject quantization = weight.value("quantization").toObject();
        if (quantized && quantization.value("dtype").toString() != "uint8")
            throw ConversionError(name + ": only 8-bit quantisation is understood");
        // Quantised tensors take one byte per value, plain ones four. A [7, 7, 3, 32] tensor holds
        // 4704 values: 4704 bytes quantised, 18816 as floats.
        const qint64 byteCount = quantized ? count : count * 4;
        // Checked before the shard is read; a tensor may end exactly on the last byte.
        if (offset + byteCount > binSize)
            throw ConversionError(name + ": weight file ends inside this tensor (" +
                                  std::to_string(binSize) + " bytes)");

        tensor.values.resize(count);
        if (quantized) {
            const double scale = quantization.value("scale").toDouble();
            const double min = quantization.value("min").toDouble();
            // Byte 0 maps to min and byte 255 to min + 255 * scale. With scale 0.01 and min -1,
            // byte 150 becomes 0.5. The sum is done in double and rounded once to float.
            for (qint64 i = 0; i < count; ++i)
                tensor.values[i] = static_cast<float>(bytes[offset + i] * scale + min);
        } else {
            static_assert(sizeof(float) == 4, "float32 weights");
            // Copied rather than read through a float pointer, because a quantised tensor before
            // this one can leave the offset at a number that is not a multiple of four. The bytes
            // are taken in the machine's own order.
            std::memcpy(tensor.values.data(), bytes + offset, byteCount);
        }
        offset += byteCount;
        if (!tensors.emplace(name, std::move(tensor)).second)
            throw ConversionError(name + ": appears twice in the manifest");
    }
    // Leftover bytes suggest that manifest and shard do not belong together, in which case the
    // values above may have gone to the wrong tensors.
    if (offset != binSize)
        throw ConversionError("manifest covers " + std::to_string(offset) +
                              " of the weight file's " + std::to_string(binSize) + " bytes");
    return tensors;
}

// One convolution followed by its per-channel scale and shift.
struct ConvSpec {
    // Start of the manifest names: fillNetwork appends "/conv/filters", "/conv/bias",
    // "/scale/weights" and "/scale/biases".
    std::string prefix;
    long rows, cols, inputs, filters;
};

// The convolutions from input to output, as the network type lays them out.
std::vector<ConvSpec> convolutionsInNetworkOrder() {
    std::vector<ConvSpec> convs{{"conv32_down", 7, 7, 3, 32}};
    struct Block {
        const char *name;
        long inputs, filters;
    };
    // The order matters: fillNetwork pairs entry i of the resulting list with the i-th convolution
    // of the network. Fourteen blocks of two convolutions plus the input one make 29.
    const Block blocks[] = {
        {"conv32_1", 32, 32},    {"conv32_2", 32, 32},           {"conv32_3", 32, 32},
        {"conv64_down", 32, 64}, {"conv64_1", 64, 64},           {"conv64_2", 64, 64},
        {"conv64_3", 64, 64},    {"conv128_down", 64, 128},      {"conv128_1", 128, 128},
        {"conv128_2", 128, 128}, {"conv256_down", 128, 256},     {"conv256_1", 256, 256},
        {"conv256_2", 256, 256}, {"conv256_down_out", 256, 256},
    };
    for (const Block &block : blocks) {
        // Only the first convolution of a block changes the channel count: conv64_down goes from
        // 32 to 64 here and from 64 to 64 in conv2.
        convs.push_back({std::string(block.name) + "/conv1", 3, 3, block.inputs, block.filters});
        convs.push_back({std::string(block.name) + "/conv2", 3, 3, block.filters, block.filters});
    }
    return convs;
}

// Looks a tensor up and insists on the exact shape, since swapped dimensions would give the same
// number of values and slip through checkSize. The tensor stays in the map; the caller erases it,
// and the returned reference is valid only until then.
const Tensor &takeTensor(std::map<std::string, Tensor> &tensors, const std::string &name,
                         const std::vector<long> &shape) {
    const auto found = tensors.find(name);
    if (found == tensors.end()) throw ConversionError(name + ": missing from the manifest");
    if (found->second.shape != shape)
        throw ConversionError(name + ": shape " + shapeText(found->second.shape) + ", expected " +
                              shapeText(shape));
    return found->second;
}

// `got` is the room in the network and `expected` the number of values about to be copied. Call it
// before writing through a host pointer, as std::copy does not check the space.
void checkSize(const std::string &what, size_t got, size_t expected) {
    if (got != expected)
        throw ConversionError(what + ": the network has room for " + std::to_string(got) +
                              " values, the weights hold " + std::to_string(expected));
}

// Pointers to the parameter-holding layers, collected from input to output.
struct LayerLists {
    // These pointers reach into the network itself, so writing through them fills it, and they
    // must not outlive it.
    std::vector<dlib::tensor *> convs;
    std::vector<dlib::affine_ *> affines;
    std::vector<dlib::tensor *> fullyConnected;
    std::vector<std::string> others;
};

// The overloads pick out the layer types that carry weights; dlib skips layers that match none of
// them. The lists are held by pointer so that the results survive even if the visitor is copied.
struct LayerCollector {
    LayerLists *lists;
    template <long N, long R, long C, int SY, int SX, int PY, int PX>
    void operator()(dlib::con_<N, R, C, SY, SX, PY, PX> &layer) const {
        // dlib visits from output to input. Inserting at the front turns that round, so index 0 is
        // the input convolution, as in convolutionsInNetworkOrder.
        lists->convs.insert(lists->convs.begin(), &layer.get_layer_params());
    }
    void operator()(dlib::affine_ &layer) const {
        lists->affines.insert(lists->affines.begin(), &layer);
    }
    template <unsigned long N, dlib::fc_bias_mode B>
    void operator()(dlib::fc_<N, B> &layer) const {
        lists->fullyConnected.insert(lists->fullyConnected.begin(), &layer.get_layer_params());
    }
};

// Takes the map by value and uses it up: each tensor is erased once copied, so whatever remains at
// the end is one the network has no place for.
void fillNetwork(FaceDescriptorNet &net, std::map<std::string, Tensor> tensors) {
    // Per-channel scale and shift, as the source network applies them; the mode
    // has to be chosen before the first input fixes the parameter sizes.
    dlib::visit_computational_layers(
        net, [](dlib::affine_ &layer) { layer = dlib::affine_(dlib::CONV_MODE); });
    // Parameters are allocated by the first forward pass.
    net(std::vector<FaceChip>{FaceChip(150, 150)});

    LayerLists lists;
    dlib::visit_computational_layers(net, LayerCollector{&lists});
    const std::vector<ConvSpec> specs = convolutionsInNetworkOrder();
    // The loop below indexes both lists with the position in specs, so the counts must agree
    // before it starts.
    if (lists.convs.size() != specs.size() || lists.affines.size() != specs.size() ||
        lists.fullyConnected.size() != 1)
        throw ConversionError("the network type does not have the expected layers");

    for (size_t i = 0; i < specs.size(); ++i) {
        const ConvSpec &spec = specs[i];
        const long n = spec.filters, k = spec.inputs, nr = spec.rows, nc = spec.cols;
        const Tensor &filters = takeTensor(tensors, spec.prefix + "/conv/filters", {nr, nc, k, n});
        const Tensor &bias = takeTensor(tensors, spec.prefix + "/conv/bias", {n});
        const Tensor &scale = takeTensor(tensors, spec.prefix + "/scale/weights", {n});
        const Tensor &shift = takeTensor(tensors, spec.prefix + "/scale/biases", {n});

        // TensorFlow keeps filters as [row][col][in][out]; dlib as
        // [out][in][row][col], followed by one bias per filter.
        dlib::tensor &params = *lists.convs[i];
        // A dlib convolution keeps filters and biases in one block: conv32_down needs 4704 + 32 =
        // 4736 values.
        checkSize(spec.prefix + "/conv", params.size(), filters.values.size() + bias.values.size());
        float *out = params.host();
        // The loops run in dlib's order while `out` simply advances; the index finds the same
        // weight in TensorFlow's order. For a 3x3 filter with 32 inputs and 64 outputs, r=1, c=2,
        // in=5, o=7 reads value ((1*3+2)*32+5)*64+7 = 10567.
        for (long o = 0; o < n; ++o)
            for (long in = 0; in < k; ++in)
                for (long r = 0; r < nr; ++r)
                    for (long c = 0; c < nc; ++c)
                        *out++ = filters.values[((r * nc + c) * k + in) * n + o];
        // `out` now stands just past the last filter weight, where the biases begin.
        std::copy(bias.values.begin(), bias.values.end(), out);

        // Both are views into the layer's own parameters, so the copies below change the layer. In
        // CONV_MODE each holds one value per channel, which the size checks confirm.
        auto gamma = lists.affines[i]->get_gamma();
        auto beta = lists.affines[i]->get_beta();
        checkSize(spec.prefix + "/scale/weights", gamma.size(), scale.values.size());
        checkSize(spec.prefix + "/scale/biases", beta.size(), shift.values.size());
        std::copy(scale.values.begin(), scale.values.end(), gamma.host());
        std::copy(shift.values.begin(), shift.values.end(), beta.host());

        // Must come after the copies, because erasing ends the references taken above.
        for (const char *part : {"/conv/filters", "/conv/bias", "/scale/weights", "/scale/biases"})
            tensors.erase(spec.prefix + part);
    }

    // Both sides keep the fully connected weights as [in][out].
    const Tensor &fc = takeTensor(tensors, "fc", {256, 128});
    // 256 * 128 = 32768 values, with no bias; a layer that also held biases would be larger and
    // fail here.
    checkSize("fc", lists.fullyConnected[0]->size(), fc.values.size());
    std::copy(fc.values.begin(), fc.values.end(), lists.fullyConnected[0]->host());
    tensors.erase("fc");

    if (!tensors.empty())
        throw ConversionError(tensors.begin()->first + ": not a tensor of this network");
}

void writeModel(FaceDescriptorNet &net, const std::string &output) {
    // Written under a temporary name, so a failure never leaves a partial model
    // file under the real one.
    const std::string temporary = output + ".part";
    try {
        // Drops the outputs and other working state left by the forward pass in fillNetwork, so
        // the file holds little beyond the parameters.
        net.clean();
        // The stream is a temporary that closes at the end of this statement, so the read below
        // sees the complete file.
        dlib::serialize(temporary) << net;
        // Read it back: the file must load into the type the program uses.
        FaceDescriptorNet check;
        dlib::deserialize(temporary) >> check;
        // The temporary file lies in the same folder as the output, so this is a plain rename,
        // which replaces an older model.
        std::filesystem::rename(temporary, output);
    } catch (...) {
        // Reached from a failed write, read or rename alike. The exception is passed on so that
        // main can report it.
        std::remove(temporary.c_str());
        throw;
    }
}

}  // namespace

// Returns 2 for wrong usage, 1 when the conversion fails and 0 on success.
int main(int argc, char **argv) {
    if (argc != 4) {
        std::cerr << "usage: convert_model MANIFEST BIN OUTPUT\n";
        return 2;
    }
    try {
        auto tensors =
            readTensors(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]));
        // Counted now because the map is moved into fillNetwork below.
        const size_t tensorCount = tensors.size();
        size_t valueCount = 0;
        for (const auto &named : tensors) valueCount += named.second.values.size();
        FaceDescriptorNet net;
        fillNetwork(net, std::move(tensors));
        writeModel(net, argv[3]);
        std::cout << "convert_model: " << tensorCount << " tensors, " << valueCount << " values -> "
                  << argv[3] << "\n";
    } catch (const std::exception &e) {
        // Errors from dlib and std::filesystem also derive from std::exception and end up here.
        std::cerr << "convert_model: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
