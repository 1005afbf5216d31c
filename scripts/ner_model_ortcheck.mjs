// Runs token-id sequences through ONNX models with onnxruntime (its Node
// binding) and writes the logits, so build_ner_model.py can score them; it
// also reruns some sequences with padding behind them (attention mask 0) to
// show that padded positions change nothing.
// Usage: node ner_model_ortcheck.mjs <dir holding node_modules/onnxruntime-node> <in.json> <out.json>
import { readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';

const [ortDir, inPath, outPath] = process.argv.slice(2);
const require = createRequire(join(ortDir, 'package.json'));
const ort = require('onnxruntime-node');
const input = JSON.parse(readFileSync(inPath, 'utf8'));

function tensor(values) {
  return new ort.Tensor('int64', BigInt64Array.from(values.map((v) => BigInt(v))), [1, values.length]);
}

const out = {};
for (const [key, path] of Object.entries(input.models)) {
  const session = await ort.InferenceSession.create(path, {
    intraOpNumThreads: 1,
    interOpNumThreads: 1,
    graphOptimizationLevel: input.opt_level,
  });
  const logits = [];
  for (const ids of input.samples) {
    const r = await session.run({ input_ids: tensor(ids), attention_mask: tensor(ids.map(() => 1)) });
    logits.push(Array.from(r.logits.data));
  }
  let padDiff = 0;
  for (const i of input.pad_check) {
    const ids = input.samples[i];
    const padded = ids.concat(new Array(input.pad_extra).fill(0));
    const mask = ids.map(() => 1).concat(new Array(input.pad_extra).fill(0));
    const r = await session.run({ input_ids: tensor(padded), attention_mask: tensor(mask) });
    const a = r.logits.data;
    for (let j = 0; j < logits[i].length; j++) padDiff = Math.max(padDiff, Math.abs(a[j] - logits[i][j]));
  }
  out[key] = { logits, pad_max_abs_diff: padDiff };
}
writeFileSync(outPath, JSON.stringify(out));
