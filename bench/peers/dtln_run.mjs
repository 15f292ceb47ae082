// DTLN (dual-signal transformation LSTM network) at 16 kHz, block by block:
//   node dtln_run.mjs MODEL_DIR in.f32 out.f32
// Raw mono 32-bit float in and out (native byte order), 16000 Hz, same length.
// Written from the published description of the real-time model: a 512-sample
// block every 128 samples, no analysis window; stage 1 turns the block's
// magnitude spectrum (257 bins) and its LSTM states into a mask; the masked
// spectrum, with the block's own phase, goes back to the time domain; stage 2
// turns that block and its states into the enhanced block, which is
// overlap-added. The output lags the input by 384 samples (left in; the
// scorer aligns it).
import { readFileSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";

const require = createRequire(path.join(path.dirname(fileURLToPath(import.meta.url)), "/"));
const ort = require("onnxruntime-node");

const BLOCK = 512, SHIFT = 128, BINS = BLOCK / 2 + 1;

// Real DFT of one block and its inverse, by tables (512 x 257: cheap next
// to the two networks).
const COS = new Float64Array(BINS * BLOCK), SIN = new Float64Array(BINS * BLOCK);
for (let k = 0; k < BINS; k++)
  for (let n = 0; n < BLOCK; n++) {
    const a = (2 * Math.PI * ((k * n) % BLOCK)) / BLOCK;
    COS[k * BLOCK + n] = Math.cos(a);
    SIN[k * BLOCK + n] = Math.sin(a);
  }

function rfft(x, re, im) {
  for (let k = 0; k < BINS; k++) {
    let r = 0, i = 0;
    const o = k * BLOCK;
    for (let n = 0; n < BLOCK; n++) {
      r += x[n] * COS[o + n];
      i -= x[n] * SIN[o + n];
    }
    re[k] = r;
    im[k] = i;
  }
}

function irfft(re, im, y) {
  for (let n = 0; n < BLOCK; n++) {
    let s = re[0] + re[BINS - 1] * (n % 2 ? -1 : 1);
    for (let k = 1; k < BINS - 1; k++) s += 2 * (re[k] * COS[k * BLOCK + n] - im[k] * SIN[k * BLOCK + n]);
    y[n] = s / BLOCK;
  }
}

export async function dtln(modelDir, x) {
  const opts = { intraOpNumThreads: 1, interOpNumThreads: 1 };
  const s1 = await ort.InferenceSession.create(path.join(modelDir, "model_1.onnx"), opts);
  const s2 = await ort.InferenceSession.create(path.join(modelDir, "model_2.onnx"), opts);
  let st1 = new ort.Tensor("float32", new Float32Array(2 * 128 * 2), [1, 2, 128, 2]);
  let st2 = new ort.Tensor("float32", new Float32Array(2 * 128 * 2), [1, 2, 128, 2]);
  const inBuf = new Float32Array(BLOCK), outBuf = new Float32Array(BLOCK);
  const re = new Float64Array(BINS), im = new Float64Array(BINS), block = new Float64Array(BLOCK);
  const mag = new Float32Array(BINS);
  const y = new Float32Array(x.length);
  for (let pos = 0; pos < x.length; pos += SHIFT) {
    inBuf.copyWithin(0, SHIFT);
    for (let i = 0; i < SHIFT; i++) inBuf[BLOCK - SHIFT + i] = pos + i < x.length ? x[pos + i] : 0;
    rfft(inBuf, re, im);
    for (let k = 0; k < BINS; k++) mag[k] = Math.hypot(re[k], im[k]);
    const r1 = await s1.run({ [s1.inputNames[0]]: new ort.Tensor("float32", mag, [1, 1, BINS]),
                              [s1.inputNames[1]]: st1 });
    const mask = r1[s1.outputNames[0]].data;
    st1 = r1[s1.outputNames[1]];
    // mask the magnitude, keep the phase
    for (let k = 0; k < BINS; k++) {
      re[k] *= mask[k];
      im[k] *= mask[k];
    }
    irfft(re, im, block);
    const r2 = await s2.run({ [s2.inputNames[0]]: new ort.Tensor("float32", Float32Array.from(block), [1, 1, BLOCK]),
                              [s2.inputNames[1]]: st2 });
    const out = r2[s2.outputNames[0]].data;
    st2 = r2[s2.outputNames[1]];
    outBuf.copyWithin(0, SHIFT);
    outBuf.fill(0, BLOCK - SHIFT);
    for (let i = 0; i < BLOCK; i++) outBuf[i] += out[i];
    for (let i = 0; i < SHIFT && pos + i < y.length; i++) y[pos + i] = outBuf[i];
  }
  return y;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const [modelDir, src, dst] = process.argv.slice(2);
  if (!modelDir || !src || !dst) {
    console.error("usage: node dtln_run.mjs MODEL_DIR in.f32 out.f32");
    process.exit(2);
  }
  const b = readFileSync(src);
  const x = new Float32Array(b.buffer, b.byteOffset, Math.floor(b.length / 4));
  const y = await dtln(modelDir, Float32Array.from(x));
  writeFileSync(dst, Buffer.from(y.buffer));
}
