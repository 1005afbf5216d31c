// Encodes texts with the Hugging Face tokenizers library (its Node binding)
// from a tokenizer.json, so build_ner_model.py can compare its own
// tokenization with the library's; the comparison itself is done there.
// Usage: node ner_model_tokcheck.mjs <binding .node> <tokenizer.json> <texts.json> <out.json>
import { readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const [bindingPath, tokPath, textsPath, outPath] = process.argv.slice(2);
const require = createRequire(import.meta.url);
const { Tokenizer } = require(bindingPath);

const tok = Tokenizer.fromString(readFileSync(tokPath, 'utf8'));
const texts = JSON.parse(readFileSync(textsPath, 'utf8'));
const out = [];
for (const text of texts) {
  const enc = await tok.encode(text);
  out.push({
    ids: enc.getIds(),
    offsets: enc.getOffsets(),
    special: enc.getSpecialTokensMask(),
  });
}
writeFileSync(outPath, JSON.stringify(out));
