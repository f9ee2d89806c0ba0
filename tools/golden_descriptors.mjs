// node golden_descriptors.mjs WEIGHTS_DIR CHIP.ppm... > descriptors.json
//
// Reference descriptors for the converted model file: the same weights run
// through the TensorFlow.js network they were published for (the face-api
// package's own FaceRecognitionNet, from its dist bundle) on tfjs's pure
// JavaScript CPU backend.
//
// dlib's RGB input layer computes (pixel - mean) / 256, the face-api network
// (pixel - mean) / 255 with the same means. Each pixel is therefore handed over
// as mean + (pixel - mean) * 255 / 256, which the network's own normalisation
// turns into exactly dlib's input.

import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { basename, join } from 'node:path';

const require = createRequire(import.meta.url);
const tf = require('@tensorflow/tfjs');
const faceapi = require('@vladmandic/face-api/dist/face-api.node-wasm.js');

const chipSize = 150;
const dlibMeans = [122.782, 117.001, 104.298]; // red, green, blue

function readPpm(path) {
    const bytes = readFileSync(path);
    // Header: "P6", width, height, maxval, each separated by whitespace, with
    // optional comments; one whitespace byte before the pixels.
    const fields = [];
    let pos = 0;
    while (fields.length < 4) {
        while (/\s/.test(String.fromCharCode(bytes[pos]))) pos++;
        if (bytes[pos] === 0x23) {
            while (bytes[pos] !== 0x0a) pos++;
            continue;
        }
        let field = '';
        while (!/\s/.test(String.fromCharCode(bytes[pos]))) field += String.fromCharCode(bytes[pos++]);
        fields.push(field);
    }
    pos++;
    const [magic, width, height, maxval] = [fields[0], +fields[1], +fields[2], +fields[3]];
    if (magic !== 'P6' || width !== chipSize || height !== chipSize || maxval !== 255) {
        throw new Error(`${path}: expected a binary ${chipSize} x ${chipSize} PPM with 8-bit samples`);
    }
    const pixels = bytes.subarray(pos);
    if (pixels.length !== width * height * 3) throw new Error(`${path}: truncated pixel data`);
    return pixels; // red, green, blue per pixel, rows top to bottom
}

function networkInput(pixels) {
    const data = new Float32Array(pixels.length);
    for (let i = 0; i < pixels.length; i++) {
        const mean = dlibMeans[i % 3];
        data[i] = mean + ((pixels[i] - mean) * 255) / 256;
    }
    return tf.tensor3d(data, [chipSize, chipSize, 3], 'float32');
}

async function main() {
    const [weightsDir, ...chips] = process.argv.slice(2);
    if (!weightsDir || chips.length === 0) {
        console.error('usage: node golden_descriptors.mjs WEIGHTS_DIR CHIP.ppm...');
        process.exit(2);
    }
    await tf.setBackend('cpu');
    await tf.ready();

    const manifest = JSON.parse(
        readFileSync(join(weightsDir, 'face_recognition_model-weights_manifest.json'), 'utf8'));
    const bin = readFileSync(join(weightsDir, 'face_recognition_model.bin'));
    const buffer = bin.buffer.slice(bin.byteOffset, bin.byteOffset + bin.byteLength);
    const net = faceapi.nets.faceRecognitionNet;
    net.loadFromWeightMap(tf.io.decodeWeights(buffer, manifest[0].weights));

    const results = [];
    for (const chip of chips) {
        const input = networkInput(readPpm(chip));
        const descriptor = await net.computeFaceDescriptor(input);
        input.dispose();
        results.push({ chip: basename(chip), descriptor: Array.from(descriptor) });
    }

    const packageVersion = (name) => require(`${name}/package.json`).version;
    const output = {
        source: 'face-api FaceRecognitionNet (dist/face-api.node-wasm.js), tfjs CPU backend',
        versions: {
            node: process.versions.node,
            '@tensorflow/tfjs': packageVersion('@tensorflow/tfjs'),
            '@vladmandic/face-api': packageVersion('@vladmandic/face-api'),
            backend: tf.getBackend(),
        },
        input: 'pixel handed over as mean + (pixel - mean) * 255 / 256, means 122.782 117.001 104.298',
        descriptors: results,
    };
    // One line per descriptor keeps the file readable and its diffs short.
    const text = JSON.stringify(output, null, 1).replace(
        /\[\n([-\d.e\s,]+)\n\s*\]/g, (_, numbers) => `[${numbers.replace(/\s+/g, ' ').trim()}]`);
    process.stdout.write(`${text}\n`);
}

main().catch((error) => {
    console.error(error);
    process.exit(1);
});
