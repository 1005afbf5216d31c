// The reference pipeline on the same windows as ner_bench: the Hugging Face
// tokenizers library (Node bindings) and onnxruntime-node with the same
// session settings. Prints the same figures; scripts/bench-ner compares them.
import { createRequire } from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const [modulesDir, modelDir, windowsFile] = process.argv.slice(2);
const require = createRequire(path.join(modulesDir, 'x.js'));
const { Tokenizer } = require('@anush008/tokenizers');
const ort = require('onnxruntime-node');

const manifest = JSON.parse(fs.readFileSync(path.join(modelDir, 'ner_model.json'), 'utf8'));
const tok = Tokenizer.fromString(fs.readFileSync(path.join(modelDir, manifest.tokenizer_file || 'tokenizer.json'), 'utf8'));
tok.setTruncation(manifest.max_length || 512, { strategy: 'LongestFirst', direction: 'right', stride: 0 });
const windows = fs.readFileSync(windowsFile, 'utf8').split('\n').filter((l) => l.length > 0).map((l) => JSON.parse(l));

// The same thread count as the engine: REDACT_NER_THREADS, else the usable processors.
const threads = Number(process.env.REDACT_NER_THREADS || 0) || os.availableParallelism();
const session = await ort.InferenceSession.create(path.join(modelDir, manifest.model_file), {
  graphOptimizationLevel: 'layout', intraOpNumThreads: threads, interOpNumThreads: 1, executionMode: 'sequential',
});

let tokens = 0;
const passes = 3;
let t0 = process.hrtime.bigint();
for (let p = 0; p < passes; ++p) {
  for (const w of windows) tokens += (await tok.encode(w)).getIds().length;
}
const tokS = Number(process.hrtime.bigint() - t0) / 1e9;

let runTokens = 0;
t0 = process.hrtime.bigint();
for (const w of windows) {
  const enc = await tok.encode(w);
  const ids = BigInt64Array.from(enc.getIds(), BigInt);
  const mask = BigInt64Array.from(enc.getAttentionMask(), BigInt);
  const dims = [1, ids.length];
  await session.run({ input_ids: new ort.Tensor('int64', ids, dims), attention_mask: new ort.Tensor('int64', mask, dims) });
  runTokens += ids.length;
}
const runS = Number(process.hrtime.bigint() - t0) / 1e9;
console.log(`reference tokenizer: ${(tokens / tokS).toFixed(0)} tokens/s, ${(tokS * 1e3 / (windows.length * passes)).toFixed(3)} ms per window`);
console.log(`reference tokenizer+model: ${(runTokens / runS).toFixed(0)} tokens/s, ${(runS * 1e3 / windows.length).toFixed(2)} ms per window`);
console.log(`RESULT tokenizer_ms_per_window=${(tokS * 1e3 / (windows.length * passes)).toFixed(4)} model_ms_per_window=${(runS * 1e3 / windows.length).toFixed(4)}`);
