// Encodes a fixed list of texts with the real tokenizers library and writes
// one golden file per test tokenizer. Usage: node gen-tokenizer-golden.mjs
// <tokenizers .node binding> <folder of tokenizer files> <output folder>.
// The binding reports offsets in code points; the golden files hold byte
// offsets into the UTF-8 text, which is what the engine's tokenizer reports.
import { createRequire } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';

const [binding, dataDir, outDir] = process.argv.slice(2);
const require = createRequire(import.meta.url);
const { Tokenizer } = require(binding);

const long = ('Dear Mr. Samuel Johnson, thank you for your letter of 12 March 2024 about the account ' +
  '0042-7781. Maria García from the Madrid office will call you on +34 912 345 678 next week. ' +
  'Hélène François and Jörg Müller join the meeting in Berlin; Zoë Dupont sends her regards from ' +
  'Paris. 山田太郎 in Tokyo wrote: 日本語のテキスト. Please keep the reference number 7781-XQ-2024 ' +
  'for all future letters, and write to 221B Baker Street, London NW1 6XE. ').repeat(2);

const texts = [
  'My name is Alice Smith and I live at 42 Baker Street, London.',
  'Call Bob Johnson on 0207 946 0958 before 5pm, or e-mail alice.smith@example.com.',
  "Mr. O'Neil's phone: +44 (0)20-7946; account no. 12345678.",
  'José Peña Muñoz, Zoë, Hélène François, Grüße aus der Straße, Ñandú, ÉCOLE.',
  'Cafe\u0301 and Zoe\u0308 nai\u0308ve a\u0323\u0301 \u0301alone',
  'ﬁnance ＡＢＣ ① ２０２４ ㍻ ﬀ ℌ ½',
  '日本語のテキスト and 中文 text, 山田太郎さん',
  '👍 ok 👨‍👩‍👧 family 🇩🇪 🇫🇷 flags ❤️',
  'tab\there\u0001ctrl\u007fdel\u200bzw\r\nline\u0000nul\u00adsoft\ufffdrep',
  '\u0001\u200bstart removed',
  '  leading and trailing  ',
  'runs    of     spaces\u3000\u3000ideographic',
  '',
  ' ',
  '\t\n',
  'Pneumonoultramicroscopicsilicovolcanoconiosis is long',
  'x'.repeat(120) + ' after',
  'ℵ ☃ ∰ ஆ ꙮ',
  'literal [SEP] and <s> and </s> here [CLS]x[MASK] <mask> end',
  '[SEP]',
  '<s>',
  'İstanbul ǅ Ǆ ΣΊΣΥΦΟΣ ß STRASSE',
  'Zoë Li met Zoë Liam and zoë li, Zoë Li!',
  'a``quoted`` 2024',
  long.slice(0, 700),
  '한국어 텍스트 \u1100\u1161\u11a8 नमस्ते ﷺ Ａｌｉｃｅ\u00a0Smith e\u0301\u0301 Å Å',
  ...randomTexts(40),
];

// Texts drawn (with a fixed seed) from characters that stress the alignments: marks, ligatures,
// width forms, controls, CJK, emoji parts, spaces and the tokens' own markers.
function randomTexts(n) {
  const pool = Array.from('aAeEiIzZ09 ,.-\'_éüßÑ\u0301\u0308\u0323ﬁﬀ①ＡＢ２日本中文한\u1100\u1161👍\u200d\u200b\u00ad\u0001\t\n\u3000\u00a0İΣ▁#[]<>/s');
  let seed = 12345;
  const rand = () => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed / 2147483648;
  };
  const out = [];
  for (let i = 0; i < n; i++) {
    const len = 1 + Math.floor(rand() * 30);
    let t = '';
    for (let k = 0; k < len; k++) t += pool[Math.floor(rand() * pool.length)];
    out.push(t);
  }
  return out;
}

// Prefixes of a plain sentence whose text-token counts sit at and around the
// truncation edge of max_length (counted without the special tokens).
const edgeBase = 'Alice and Bob went to the city with Carol and David and Emma in the summer of 2019 for work';

function toBytes(text, offsets) {
  const cps = Array.from(text);
  const byteAt = [0];
  for (const c of cps) byteAt.push(byteAt[byteAt.length - 1] + Buffer.byteLength(c, 'utf8'));
  return offsets.map(([s, e]) => [byteAt[s], byteAt[e]]);
}

async function encode(tok, text) {
  const e = await tok.encode(text, null, { addSpecialTokens: true });
  return {
    ids: Array.from(e.getIds()),
    attention_mask: Array.from(e.getAttentionMask()),
    offsets: toBytes(text, e.getOffsets()),
    special_tokens_mask: Array.from(e.getSpecialTokensMask()),
    truncated: e.getOverflowing().length > 0,
  };
}

function load(file, maxLength) {
  const tok = Tokenizer.fromString(fs.readFileSync(file, 'utf8'));
  if (maxLength > 0) tok.setTruncation(maxLength, { strategy: 'LongestFirst', direction: 'right', stride: 0 });
  return tok;
}

fs.mkdirSync(outDir, { recursive: true });
for (const name of ['wordpiece_cased', 'wordpiece_uncased', 'unigram_xlmr', 'unigram_plain']) {
  const file = path.join(dataDir, `${name}.json`);
  const plain = load(file, 0);
  const specials = (await encode(plain, '')).ids.length;
  const entries = [];
  const add = async (text, maxLength) => {
    const tok = maxLength > 0 ? load(file, maxLength) : plain;
    entries.push({ text, max_length: maxLength, ...(await encode(tok, text)) });
  };
  for (const t of texts) {
    await add(t, 0);
    await add(t, 16);
  }
  await add(long, 512);
  await add(long, 0);
  const words = edgeBase.split(' ');
  for (const ml of [8, 16]) {
    const wanted = new Set([ml - specials - 1, ml - specials, ml - specials + 1, ml - specials + 3]);
    const seen = new Set();
    for (let n = 1; n <= words.length; n++) {
      const t = words.slice(0, n).join(' ');
      const count = (await encode(plain, t)).ids.length - specials;
      if (wanted.has(count) && !seen.has(count)) {
        seen.add(count);
        await add(t, ml);
      }
    }
    await add('', ml);
  }
  // max_length equal to the number of special tokens keeps only those.
  await add('Alice Smith', specials);
  // One entry per line keeps the diffs of a regenerated file readable.
  const body = entries.map((e) => JSON.stringify(e)).join(',\n');
  fs.writeFileSync(path.join(outDir, `${name}.json`),
    `{"tokenizer": ${JSON.stringify(`${name}.json`)}, "entries": [\n${body}\n]}\n`);
  console.log(name, entries.length);
}
