#!/usr/bin/env python3
# Builds the small test tokenizers under tests/ner/data/: two WordPiece files
# (BERT layout, hand-made vocabulary) and one Unigram file in the XLM-R layout,
# converted from a sentencepiece model trained here with spm_train (nmt_nfkc).
# Run by hand; the outputs are committed. spm_train is not bit-stable across
# versions, so the committed files, not this script, are the reference.
import base64, json, os, random, struct, subprocess, sys, tempfile, unicodedata

here = os.path.dirname(os.path.abspath(__file__))
data = os.path.join(here, "..", "tests", "ner", "data")
work = tempfile.mkdtemp()
os.chdir(work)

# --- training text: English, German, French, Spanish words, names, digits, CJK
random.seed(7)
words = """the of and to in is was for on that with as by at from his her they this have are were be which one had not but what all when there can an your said who will each about how up out them then she many some so these would other into has more two like him see time could no make than first been its who now people my made over did down only way find use may water long little very after words called just where most know get through back much before go good new write our used me man too any day same right look think also around another came come work three word must because does part even place well such here take why things help put years different away again off went old number great tell men say small every found still between name should home big give air line set own under read last never us left end along while might next sound below saw something thought both few those always looked show large often together asked house don world going want school important until form food keep children feet land side without boy once animals life enough took sometimes four head above kind began almost live page got earth need far hand high year mother light parts country father let night following picture being study second eyes soon times story boys since white days ever paper hard near sentence better best across during today others however sure means knew try told young miles sun ways thing whole hear example heard several change answer room sea against top turned learn point city play toward five using himself usually""".split()
de = "über schön Straße Grüße Mädchen Äpfel Öl fünf zwölf Bäcker Müller Weiß heißen groß Tür während Frühstück Geschäft Käse".split()
fr = "élève été café naïve garçon français où déjà très Noël hôpital forêt crème brûlée façade à côté Hélène François Zoë".split()
es = "niño España mañana señor corazón canción José Peña Muñoz árbol jalapeño Ñandú camión pequeño".split()
names = "Alice Bob Carol David Emma Frank Grace Henry Isabel Jack Karen Louis Maria Nora Oscar Paula Quentin Rosa Samuel Tina Ulrich Vera Walter Xavier Yara Zoe Smith Johnson Schmidt Dupont García Fernández Rossi Novak".split()
cjk = ["日本語のテキスト", "中文", "東京", "北京", "漢字", "こんにちは", "世界", "人民", "日本", "大学", "电话", "地址", "名前", "山田太郎"]
lines = []
for i in range(20000):
    n = random.randint(4, 14)
    toks = []
    for _ in range(n):
        r = random.random()
        if r < 0.55: toks.append(random.choice(words))
        elif r < 0.65: toks.append(random.choice(names))
        elif r < 0.72: toks.append(random.choice(de))
        elif r < 0.79: toks.append(random.choice(fr))
        elif r < 0.85: toks.append(random.choice(es))
        elif r < 0.92: toks.append(str(random.randint(0, 99999)))
        else: toks.append(random.choice(cjk))
    s = " ".join(toks)
    if random.random() < 0.3: s = s[0].upper() + s[1:] + "."
    lines.append(s)
open("corpus.txt", "w").write("\n".join(lines) + "\n")

subprocess.run(["spm_train", "--input=corpus.txt", "--model_prefix=uni", "--vocab_size=800",
                "--model_type=unigram", "--normalization_rule_name=nmt_nfkc",
                "--character_coverage=0.9995", "--minloglevel=2"], check=True)

# --- .model (protobuf) to tokenizer.json, XLM-R numbering: <s>=0 <pad>=1 </s>=2 <unk>=3
def varint(b, i):
    r = s = 0
    while True:
        c = b[i]; i += 1
        r |= (c & 0x7f) << s; s += 7
        if c < 0x80: return r, i
def fields(b):
    i = 0
    while i < len(b):
        k, i = varint(b, i); f, w = k >> 3, k & 7
        if w == 0: v, i = varint(b, i)
        elif w == 1: v = b[i:i+8]; i += 8
        elif w == 5: v = b[i:i+4]; i += 4
        elif w == 2:
            n, i = varint(b, i); v = b[i:i+n]; i += n
        else: raise ValueError(w)
        yield f, w, v
b = open('uni.model', 'rb').read()
pieces = []; charsmap = b''
for f, w, v in fields(b):
    if f == 1:
        p = {}
        for f2, w2, v2 in fields(v):
            if f2 == 1: p['piece'] = v2.decode()
            elif f2 == 2: p['score'] = struct.unpack('<f', v2)[0]
            elif f2 == 3: p['type'] = v2
        pieces.append(p)
    elif f == 3:
        for f2, w2, v2 in fields(v):
            if f2 == 2: charsmap = v2
assert pieces[0]['piece'] == '<unk>' and pieces[1]['piece'] == '<s>' and pieces[2]['piece'] == '</s>'
vocab = [["<s>", 0.0], ["<pad>", 0.0], ["</s>", 0.0], ["<unk>", 0.0]]
vocab += [[p['piece'], p['score']] for p in pieces[3:]]
vocab.append(["<mask>", 0.0])
def added(i, c, lstrip=False):
    return {"id": i, "content": c, "single_word": False, "lstrip": lstrip, "rstrip": False, "normalized": False, "special": True}
tj = {
  "version": "1.0", "truncation": None, "padding": None,
  "added_tokens": [added(0, "<s>"), added(1, "<pad>"), added(2, "</s>"), added(3, "<unk>"), added(len(vocab) - 1, "<mask>", True)],
  "normalizer": {"type": "Sequence", "normalizers": [
      {"type": "Precompiled", "precompiled_charsmap": base64.b64encode(charsmap).decode()},
      {"type": "Replace", "pattern": {"Regex": " {2,}"}, "content": " "}]},
  "pre_tokenizer": {"type": "Metaspace", "replacement": "\u2581", "prepend_scheme": "always", "split": True},
  "post_processor": {"type": "TemplateProcessing",
      "single": [{"SpecialToken": {"id": "<s>", "type_id": 0}}, {"Sequence": {"id": "A", "type_id": 0}}, {"SpecialToken": {"id": "</s>", "type_id": 0}}],
      "pair": [{"SpecialToken": {"id": "<s>", "type_id": 0}}, {"Sequence": {"id": "A", "type_id": 0}}, {"SpecialToken": {"id": "</s>", "type_id": 0}},
               {"SpecialToken": {"id": "</s>", "type_id": 0}}, {"Sequence": {"id": "B", "type_id": 0}}, {"SpecialToken": {"id": "</s>", "type_id": 0}}],
      "special_tokens": {"<s>": {"id": "<s>", "ids": [0], "tokens": ["<s>"]}, "</s>": {"id": "</s>", "ids": [2], "tokens": ["</s>"]}}},
  "decoder": {"type": "Metaspace", "replacement": "\u2581", "prepend_scheme": "always", "split": True},
  "model": {"type": "Unigram", "unk_id": 3, "vocab": vocab, "byte_fallback": False}
}
json.dump(tj, open(os.path.join(data, 'unigram_xlmr.json'), 'w'), ensure_ascii=False, indent=None, separators=(',', ':'))
print(len(vocab), len(charsmap))

# --- WordPiece: cased (TemplateProcessing) and lowercase + accent stripping (BertProcessing)
extra = "Alice Bob Carol David Emma Frank Grace Henry Isabel Jack Karen Louis Maria Nora Oscar Paula Rosa Samuel Smith Johnson Schmidt Dupont Müller García José Peña Zoë Hélène François street road phone number account bank London Paris Berlin Madrid Tokyo".split()
sub = "##s ##ed ##ing ##er ##ly ##est ##ion ##al ##en ##es ##ment ##ness ##a ##o ##e ##i ##y ##th ##nd ##ch".split()
chars = [chr(c) for c in range(0x21, 0x7f)] + list("éèêëàâäôöüûùçñßÉÜÖÄÑáíóú")
cjk = list("日本語中文東京北京漢字世界人民大学电话地址名前山田太郎")
special = ["[PAD]", "[UNK]", "[CLS]", "[SEP]", "[MASK]"]
def build(lower):
    seen = []; 
    def add(t):
        if t not in seen: seen.append(t)
    for t in special: add(t)
    for c in chars:
        if lower and c.isupper(): continue
        if lower and c in "éèêëàâäôöüûùçñáíóú": continue
        add(c); 
        if c.isalnum(): add("##" + c)
    for c in cjk: add(c)
    for d in range(0, 100, 7): add(str(d))
    for t in sub: add(t)
    for w in words + extra:
        if lower:
            import unicodedata
            w = ''.join(ch for ch in unicodedata.normalize('NFD', w.lower()) if unicodedata.category(ch) != 'Mn')
        add(w)
        if not lower: add(w.capitalize())
    return {t: i for i, t in enumerate(seen)}
def tj(lower):
    vocab = build(lower)
    added = [{"id": vocab[t], "content": t, "single_word": False, "lstrip": False, "rstrip": False, "normalized": False, "special": True} for t in special]
    cls, sep = vocab["[CLS]"], vocab["[SEP]"]
    if lower:
        post = {"type": "BertProcessing", "sep": ["[SEP]", sep], "cls": ["[CLS]", cls]}
    else:
        post = {"type": "TemplateProcessing",
            "single": [{"SpecialToken": {"id": "[CLS]", "type_id": 0}}, {"Sequence": {"id": "A", "type_id": 0}}, {"SpecialToken": {"id": "[SEP]", "type_id": 0}}],
            "pair": [{"SpecialToken": {"id": "[CLS]", "type_id": 0}}, {"Sequence": {"id": "A", "type_id": 0}}, {"SpecialToken": {"id": "[SEP]", "type_id": 0}}, {"Sequence": {"id": "B", "type_id": 1}}, {"SpecialToken": {"id": "[SEP]", "type_id": 1}}],
            "special_tokens": {"[CLS]": {"id": "[CLS]", "ids": [cls], "tokens": ["[CLS]"]}, "[SEP]": {"id": "[SEP]", "ids": [sep], "tokens": ["[SEP]"]}}}
    return {"version": "1.0", "truncation": None, "padding": None, "added_tokens": added,
        "normalizer": {"type": "BertNormalizer", "clean_text": True, "handle_chinese_chars": True, "strip_accents": None, "lowercase": lower},
        "pre_tokenizer": {"type": "BertPreTokenizer"}, "post_processor": post,
        "decoder": {"type": "WordPiece", "prefix": "##", "cleanup": True},
        "model": {"type": "WordPiece", "unk_token": "[UNK]", "continuing_subword_prefix": "##", "max_input_chars_per_word": 12 if lower else 100, "vocab": vocab}}
json.dump(tj(False), open(os.path.join(data, 'wordpiece_cased.json'), 'w'), ensure_ascii=False, indent=1)
json.dump(tj(True), open(os.path.join(data, 'wordpiece_uncased.json'), 'w'), ensure_ascii=False, indent=1)

# --- Unigram variant without the charsmap: plain normalisers, Digits then
# Metaspace "first", RobertaProcessing, a normalised non-special added token.
uni = json.load(open(os.path.join(data, 'unigram_xlmr.json')))
uni["normalizer"] = {"type": "Sequence", "normalizers": [
    {"type": "NFKC"}, {"type": "Replace", "pattern": {"String": "``"}, "content": "\""},
    {"type": "Strip", "strip_left": False, "strip_right": True}, {"type": "Lowercase"}]}
uni["pre_tokenizer"] = {"type": "Sequence", "pretokenizers": [
    {"type": "Digits", "individual_digits": True},
    {"type": "Metaspace", "replacement": "\u2581", "prepend_scheme": "first", "split": True}]}
uni["post_processor"] = {"type": "RobertaProcessing", "sep": ["</s>", 2], "cls": ["<s>", 0],
                         "trim_offsets": True, "add_prefix_space": True}
uni["added_tokens"].append({"id": len(uni["model"]["vocab"]), "content": "Zoë Li", "single_word": True,
                            "lstrip": False, "rstrip": True, "normalized": True, "special": False})
json.dump(uni, open(os.path.join(data, 'unigram_plain.json'), 'w'), ensure_ascii=False, indent=None, separators=(',', ':'))
