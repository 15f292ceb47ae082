// Runs one ONNX model over a batch held in a raw float32 file:
//   node onnx_batch.mjs MODEL.onnx IN.f32 D1,D2,... OUT.f32
// IN holds N x D1 x D2 ... floats (native order; N from the file's size); the
// model's first input gets them in batches of up to 8 rows, its first output
// is written to OUT, row after row. onnxruntime-node comes from
// bench/peers/node_modules (bench/peers/build_peers.sh installs it).
import { readFileSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const ort = createRequire(path.join(here, "..", "peers", "/"))("onnxruntime-node");

const [model, src, dims, dst] = process.argv.slice(2);
if (!model || !src || !dims || !dst) {
  console.error("usage: node onnx_batch.mjs MODEL.onnx IN.f32 D1,D2,... OUT.f32");
  process.exit(2);
}
const shape = dims.split(",").map(Number);
const row = shape.reduce((a, b) => a * b, 1);
const b = readFileSync(src);
const x = new Float32Array(b.buffer, b.byteOffset, Math.floor(b.length / 4));
if (!(row > 0) || x.length % row !== 0) {
  console.error(`${src}: ${x.length} floats are not whole rows of ${row}`);
  process.exit(2);
}
const session = await ort.InferenceSession.create(model, { intraOpNumThreads: 1, interOpNumThreads: 1 });
const rows = x.length / row, out = [];
for (let first = 0; first < rows; first += 8) {
  const n = Math.min(8, rows - first);
  const input = new ort.Tensor("float32", Float32Array.from(x.subarray(first * row, (first + n) * row)), [n, ...shape]);
  const r = await session.run({ [session.inputNames[0]]: input });
  out.push(Float32Array.from(r[session.outputNames[0]].data));
}
const total = out.reduce((a, v) => a + v.length, 0), y = new Float32Array(total);
let at = 0;
for (const v of out) { y.set(v, at); at += v.length; }
writeFileSync(dst, Buffer.from(y.buffer));
