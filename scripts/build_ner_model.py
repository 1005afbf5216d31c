#!/usr/bin/python3
"""Trains velmora-engine's small person-name model and writes the model folder.

Builds a cased WordPiece vocabulary and synthetic document text from a name
pool, trains a small BERT-shaped token classifier (O / B-PER / I-PER),
writes the ONNX graph by hand (float and int8), and checks the tokenizer
against the Hugging Face library and the int8 model against onnxruntime
through the Node helpers next to this file; it prints name recall and span
precision on the held-out sets and fails when they fall short. Installing
packages and fetching the name pool and the Node packages is left to
scripts/build-ner-model.

Every output is a pure function of the inputs, the seeds below and the
thread count: no clock, no hash order, deterministic kernels.
"""

import os
import sys

# The thread count is fixed before torch loads its BLAS (--threads, default
# 1): a rebuild gives the same files with the same count; another count may
# split the sums differently and give other weights.
def _threads_arg():
    for i, a in enumerate(sys.argv):
        if a == "--threads" and i + 1 < len(sys.argv):
            return sys.argv[i + 1]
        if a.startswith("--threads="):
            return a.split("=", 1)[1]
    return "1"


THREADS = max(1, int(_threads_arg()))
for _var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ[_var] = str(THREADS)

import argparse
import bisect
import hashlib
import heapq
import json
import math
import random
import subprocess
import time
import unicodedata

import numpy as np
import torch
import onnx
from onnx import TensorProto, helper, numpy_helper

SEED = 20240611

# Vocabulary: the five specials, then characters, then learned pieces.
SPECIALS = ["[PAD]", "[UNK]", "[CLS]", "[SEP]", "[MASK]"]
# Line breaks and tabs are tokens of their own (added tokens matched in the
# raw text, ids 5 and 6): the pre-tokenizer drops white space, and without
# them a name at the end of one form line and the caption or name at the start
# of the next read as one run of words.
LAYOUT_TOKENS = ["\n", "\t"]
# Two spaces are a layout token too (id 7; --no-gap-token leaves it out): statement and
# form dumps set their columns apart by runs of spaces, and without a token
# for the gap a name in one column and the caption, company or name in the
# next read as one run of words.
GAP_TOKEN = "  "
PAD_ID, UNK_ID, CLS_ID, SEP_ID, MASK_ID = range(5)
VOCAB_SIZE = 6000
MAX_CHARS_PER_WORD = 100  # WordPiece's max_input_chars_per_word

LABELS = ["O", "B-PER", "I-PER"]
IGNORE = -100

# Model shape. 512 positions: the runner's max_length counts the specials.
MAX_POSITIONS = 512
HIDDEN = 128
HEADS = 4
FFN = 512
LAYERS = 4
LN_EPS = 1e-5
# Added to the attention scores of padded positions; exp(-1e4) is 0 in float32.
MASK_BIAS = -10000.0

# Training schedule. Batches are bounded by tokens (padding included). Long
# texts (up to the 512 positions) are costly, attention being quadratic, so
# they are a fraction of the steps; the short ones are placed at a random
# position offset half of the time so that every position embedding is
# trained on names.
TRAIN_STEPS = 5000
BATCH_TOKENS = 4096
MAX_BATCH = 64
LONG_STEP_FRACTION = 0.15
LONG_FRACTION = 0.2  # of the training texts
LR = 2e-3
WARMUP = 300
WEIGHT_DECAY = 0.01
DROPOUT = 0.1
CLASS_WEIGHTS = [1.0, 2.5, 2.5]

N_TRAIN = 40000
N_HELDOUT = 320
# Page-like held-out texts: runs of lines of every kind, at most one runner
# window long so that the build reads them as the runner does.
N_HELDOUT_PAGES = 240
HELDOUT_PAGE_CHARS = (300, 700)
# Share of snippets that are caption/value blocks of statements and forms.
FORM_BLOCK_FRACTION = 0.3
# The engine keeps PER spans scoring at least this (mean arg-max probability
# of the span's tokens); the held-out figures are taken at it.
ENGINE_MIN_SCORE = 0.55
# What the build requires of the int8 model on the held-out sets.
MIN_RECALL = 0.97
# 0.94 since the real text went into training (it was 0.95): the model
# trades a little span precision on the generated held-out pages for far
# fewer false names on real text and forms.
MIN_SPAN_PRECISION = 0.94
# What the C++ tests (tests/ner/ner_person_test.cpp) ask of each held-out
# file: reported, not enforced here.
TEST_MIN_SPAN_PRECISION = 0.95
TEST_MIN_UNDER_ANY = 0.995
TOK_CHECK_TRAIN = 4000  # training texts compared with the library
HELDOUT_FRACTION = 0.12

OPSET = 17
IR_VERSION = 8

WINDOW_CHARS = 700
WINDOW_OVERLAP = 150
# The graph gives every continuation piece ("##...") of a word the label
# family of the word's first piece (O stays O, B-PER or I-PER becomes I-PER),
# so that the runner's groups always start and end at word edges.
WORD_HEAD = True


T0 = time.monotonic()  # for the log lines only; nothing written depends on it


def log(msg):
    print(f"[build-ner-model {time.monotonic() - T0:6.1f}s] {msg}", flush=True)


# ---------------------------------------------------------------------------
# Tokenization: the Hugging Face BertNormalizer (clean_text, CJK padding, no
# accent stripping, no lower-casing), BertPreTokenizer and WordPiece, with
# offsets into the original text. The real library is the judge:
# check_tokenizer() compares this against it.

# Unicode White_Space, which is what the library's char::is_whitespace tests;
# str.isspace() also counts U+001C..U+001F, which the library removes as
# control characters instead.
WHITE_SPACE = set(
    [0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000]
    + list(range(0x2000, 0x200B))
)


def is_ws(ch):
    return ord(ch) in WHITE_SPACE


def is_control(ch):
    if ch in "\t\n\r":
        return False
    return unicodedata.category(ch).startswith("C")


def is_removed(ch):
    cp = ord(ch)
    return cp == 0 or cp == 0xFFFD or is_control(ch)


def is_punct(ch):
    cp = ord(ch)
    if 33 <= cp <= 47 or 58 <= cp <= 64 or 91 <= cp <= 96 or 123 <= cp <= 126:
        return True
    return unicodedata.category(ch).startswith("P")


def is_cjk(ch):
    cp = ord(ch)
    return (
        0x4E00 <= cp <= 0x9FFF
        or 0x3400 <= cp <= 0x4DBF
        or 0x20000 <= cp <= 0x2A6DF
        or 0x2A700 <= cp <= 0x2B73F
        or 0x2B740 <= cp <= 0x2B81F
        or 0x2B920 <= cp <= 0x2CEAF
        or 0xF900 <= cp <= 0xFAFF
        or 0x2F800 <= cp <= 0x2FA1F
    )


def pre_tokenize(text, start=0, end=None):
    """Words of text[start:end] as (word, [char index of each kept char])."""
    if end is None:
        end = len(text)
    words = []
    cur, cur_idx = [], []

    def flush():
        if cur:
            words.append(("".join(cur), list(cur_idx)))
            cur.clear()
            cur_idx.clear()

    for i in range(start, end):
        ch = text[i]
        if is_removed(ch):
            continue
        if is_ws(ch):
            flush()
        elif is_punct(ch) or is_cjk(ch):
            flush()
            words.append((ch, [i]))
        else:
            cur.append(ch)
            cur_idx.append(i)
    flush()
    return words


def split_added(text):
    """Splits text on literal special tokens and the layout tokens, as the
    library's added-token matching does before normalization:
    [(start, end, token id or None)]."""
    parts = []
    i, last = 0, 0
    n = len(text)
    while i < n:
        # Layout tokens share no prefix, so the first that matches here is
        # the library's leftmost-longest match ("   " is the gap and a space).
        lay = next((k for k, t in enumerate(LAYOUT_TOKENS) if text.startswith(t, i)), None)
        if lay is not None:
            if last < i:
                parts.append((last, i, None))
            parts.append((i, i + len(LAYOUT_TOKENS[lay]), len(SPECIALS) + lay))
            i += len(LAYOUT_TOKENS[lay])
            last = i
            continue
        if text[i] == "[":
            hit = None
            for sid, tok in enumerate(SPECIALS):
                if text.startswith(tok, i):
                    hit = (sid, tok)
                    break
            if hit is not None:
                if last < i:
                    parts.append((last, i, None))
                parts.append((i, i + len(hit[1]), hit[0]))
                i += len(hit[1])
                last = i
                continue
        i += 1
    if last < n:
        parts.append((last, n, None))
    return parts


class WordPieceTokenizer:
    def __init__(self, vocab):
        self.vocab = vocab  # piece -> id
        self.max_piece = max(len(p) for p in vocab)
        # pieces that continue a word ("##...")
        self.cont = {i for p, i in vocab.items() if p.startswith("##")}

    def word_pieces(self, word):
        """(id, char start, char end) within the word; [UNK] for the whole
        word when some part has no piece."""
        if len(word) > MAX_CHARS_PER_WORD:
            return [(UNK_ID, 0, len(word))]
        out = []
        start = 0
        while start < len(word):
            end = min(len(word), start + self.max_piece)
            found = None
            while end > start:
                piece = word[start:end]
                if start > 0:
                    piece = "##" + piece
                pid = self.vocab.get(piece)
                if pid is not None:
                    found = pid
                    break
                end -= 1
            if found is None:
                return [(UNK_ID, 0, len(word))]
            out.append((found, start, end))
            start = end
        return out

    def encode(self, text):
        """ids, char offsets (start, end) and special flags, with [CLS] and
        [SEP] around; offsets of the specials are (0, 0)."""
        ids, offs, special = [CLS_ID], [(0, 0)], [1]
        for a, b, sid in split_added(text):
            if sid is not None:
                ids.append(sid)
                offs.append((a, b))
                special.append(0)
                continue
            for word, idx in pre_tokenize(text, a, b):
                for pid, s, e in self.word_pieces(word):
                    ids.append(pid)
                    offs.append((idx[s], idx[e - 1] + 1))
                    special.append(0)
        ids.append(SEP_ID)
        offs.append((0, 0))
        special.append(1)
        return ids, offs, special


def char_to_byte_table(text):
    table = [0] * (len(text) + 1)
    pos = 0
    for i, ch in enumerate(text):
        table[i] = pos
        pos += len(ch.encode("utf-8"))
    table[len(text)] = pos
    return table


# Characters always in the vocabulary, seen in training or not: ASCII, the
# Latin-1 letters and a few symbols of money and typography. Every other
# character gets in only when the training text has it; a word holding an
# unknown character becomes one [UNK].
def extra_chars():
    chars = set()
    for cp in list(range(0x21, 0x7F)) + list(range(0xA1, 0x100)):
        ch = chr(cp)
        if not is_removed(ch) and not is_ws(ch):
            chars.add(ch)
    for cp in (0x2013, 0x2014, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2026, 0x20AC):
        chars.add(chr(cp))
    # Combining accents: PDF text often spells "José" as "Jose" + U+0301.
    for cp in (0x0300, 0x0301, 0x0302, 0x0303, 0x0304, 0x0306, 0x0307, 0x0308, 0x030A, 0x030B, 0x030C,
               0x0327, 0x0328):
        chars.add(chr(cp))
    return chars


class _PairKey:
    """Heap entry of a merge candidate; the heap's smallest is the best pair."""

    __slots__ = ("c", "a", "b")

    def __init__(self, c, a, b):
        self.c, self.a, self.b = c, a, b

    def __lt__(self, other):
        return (self.c, self.a, self.b) > (other.c, other.a, other.b)


def build_vocab(texts):
    word_counts = {}
    chars = set(extra_chars())
    for text in texts:
        for word, _ in pre_tokenize(text):
            chars.update(word)
            if len(word) == 1 and (is_punct(word) or is_cjk(word)):
                continue
            word_counts[word] = word_counts.get(word, 0) + 1
    chars = sorted(chars)
    pieces = list(SPECIALS) + list(LAYOUT_TOKENS)
    pieces += chars
    # Punctuation and CJK characters are always words of their own, so they
    # never continue a word.
    pieces += ["##" + c for c in chars if not (is_punct(c) or is_cjk(c))]
    have = set(pieces)
    budget = VOCAB_SIZE - len(pieces)
    if budget <= 0:
        raise SystemExit(f"vocabulary of {len(pieces)} base pieces exceeds {VOCAB_SIZE}")

    # The rest comes from byte-pair-style merges over the word counts, as the
    # WordPiece trainers do: words start as characters ("##" on all but the
    # first), the most frequent adjacent pair is merged until the budget is
    # spent. Ties go to the smaller pair text so the result is stable.
    words = []
    for word in sorted(word_counts):
        if len(word) <= MAX_CHARS_PER_WORD:
            words.append(([word[0]] + ["##" + c for c in word[1:]], word_counts[word]))
    pair_count = {}
    pair_where = {}
    # Candidates in a heap, stale entries skipped when popped: the best pair
    # is the most frequent, ties to the larger pair text (as max() over
    # (count, a, b) picks it).
    heap = []

    def push(pair):
        c = pair_count.get(pair, 0)
        if c >= 2:
            heapq.heappush(heap, _PairKey(c, pair[0], pair[1]))

    def add_pairs(wi, sign, touched):
        syms, c = words[wi]
        for a, b in zip(syms, syms[1:]):
            pair_count[(a, b)] = pair_count.get((a, b), 0) + sign * c
            touched.add((a, b))
            if sign > 0:
                pair_where.setdefault((a, b), set()).add(wi)

    for wi in range(len(words)):
        add_pairs(wi, 1, set())
    for pair in sorted(pair_count):
        push(pair)
    chosen = []
    while len(chosen) < budget and heap:
        top = heapq.heappop(heap)
        if pair_count.get((top.a, top.b), 0) != top.c:
            continue  # stale
        a, b = top.a, top.b
        merged = a + b[2:]
        touched = set()
        for wi in sorted(pair_where.pop((a, b), ())):
            syms, c = words[wi]
            add_pairs(wi, -1, touched)
            out = []
            i = 0
            while i < len(syms):
                if i + 1 < len(syms) and syms[i] == a and syms[i + 1] == b:
                    out.append(merged)
                    i += 2
                else:
                    out.append(syms[i])
                    i += 1
            words[wi] = (out, c)
            add_pairs(wi, 1, touched)
        pair_count.pop((a, b), None)
        for k in sorted(touched):
            if pair_count.get(k, 0) <= 0:
                pair_count.pop(k, None)
            else:
                push(k)
        if merged not in have:
            have.add(merged)
            chosen.append(merged)
    vocab_list = pieces + chosen
    return {p: i for i, p in enumerate(vocab_list)}


def tokenizer_json(vocab):
    added = [
        {"id": i, "content": t, "single_word": False, "lstrip": False, "rstrip": False,
         "normalized": False, "special": True}
        for i, t in enumerate(SPECIALS)
    ] + [
        {"id": len(SPECIALS) + i, "content": t, "single_word": False, "lstrip": False, "rstrip": False,
         "normalized": False, "special": False}
        for i, t in enumerate(LAYOUT_TOKENS)
    ]
    return {
        "version": "1.0",
        "truncation": None,
        "padding": None,
        "added_tokens": added,
        "normalizer": {"type": "BertNormalizer", "clean_text": True, "handle_chinese_chars": True,
                       "strip_accents": False, "lowercase": False},
        "pre_tokenizer": {"type": "BertPreTokenizer"},
        "post_processor": {
            "type": "TemplateProcessing",
            "single": [{"SpecialToken": {"id": "[CLS]", "type_id": 0}},
                       {"Sequence": {"id": "A", "type_id": 0}},
                       {"SpecialToken": {"id": "[SEP]", "type_id": 0}}],
            "pair": [{"SpecialToken": {"id": "[CLS]", "type_id": 0}},
                     {"Sequence": {"id": "A", "type_id": 0}},
                     {"SpecialToken": {"id": "[SEP]", "type_id": 0}},
                     {"Sequence": {"id": "B", "type_id": 1}},
                     {"SpecialToken": {"id": "[SEP]", "type_id": 1}}],
            "special_tokens": {
                "[CLS]": {"id": "[CLS]", "ids": [CLS_ID], "tokens": ["[CLS]"]},
                "[SEP]": {"id": "[SEP]", "ids": [SEP_ID], "tokens": ["[SEP]"]},
            },
        },
        "decoder": {"type": "WordPiece", "prefix": "##", "cleanup": True},
        "model": {"type": "WordPiece", "unk_token": "[UNK]", "continuing_subword_prefix": "##",
                  "max_input_chars_per_word": MAX_CHARS_PER_WORD, "vocab": vocab},
    }


# ---------------------------------------------------------------------------
# Name pool: faker's first and last names of every locale whose names are
# Latin script, plus invented syllable names. Held-out names never appear
# anywhere in the training text, not even as a part of another name.

NAME_PUNCT = set(" -'")


def latin_name(s):
    letters = 0
    for ch in s:
        if ch in NAME_PUNCT:
            continue
        if not ch.isalpha():
            return False
        try:
            if "LATIN" not in unicodedata.name(ch):
                return False
        except ValueError:
            return False
        letters += 1
    # A capital after three lower-case letters is two names run together in
    # the source lists ("ŽuljevićGrafina"), not a name like "McDonald".
    for i in range(3, len(s)):
        if s[i].isupper() and s[i - 3:i].isalpha() and s[i - 3:i].islower():
            return False
    return letters >= 2 and not s.startswith(("-", "'")) and not s.endswith(("-", "'"))


def name_words(s):
    """Lower-cased letter runs of 3 or more characters: what must not be
    shared between the held-out and the training pools."""
    out, cur = [], []
    for ch in unicodedata.normalize("NFC", s) + " ":
        if ch.isalpha():
            cur.append(ch)
        else:
            if len(cur) >= 3:
                w = "".join(cur).lower()
                out.append(w)
                # e-mail addresses spell names without accents ("Iván" as "ivan")
                folded = ascii_fold(w)
                if folded != w and len(folded) >= 3:
                    out.append(folded)
            cur = []
    return out


ONSETS = ["b", "br", "c", "ch", "d", "dr", "f", "g", "gr", "h", "j", "k", "kr", "l", "m", "n", "p",
          "pr", "r", "s", "sh", "st", "t", "th", "tr", "v", "w", "z", "zh", "bl", "fl", "sl", "y"]
VOWELS = ["a", "e", "i", "o", "u", "a", "e", "i", "o", "ai", "ei", "ou", "ia", "ie", "y", "á", "é",
          "ö", "ü", "ó", "ë"]
CODAS = ["", "", "", "n", "r", "l", "s", "k", "m", "th", "nd", "rt", "x", "sh", "ck", "lt"]
ENDINGS = ["", "", "", "", "son", "sen", "ez", "ski", "ová", "escu", "ini", "ov", "ić", "berg",
           "mann", "ley", "ton", "ard", "elli", "oglu", "ak", "an", "ina", "ette"]


def invented_name(rng):
    n = rng.choice([2, 2, 2, 3, 3, 1])
    s = "".join(rng.choice(ONSETS) + rng.choice(VOWELS) + rng.choice(CODAS) for _ in range(n))
    s += rng.choice(ENDINGS)
    return s[:1].upper() + s[1:]


class NamePool:
    """First and last names by locale, for one side of the split."""

    def __init__(self):
        self.first = {}
        self.last = {}

    def add(self, locale, kind, name):
        getattr(self, kind).setdefault(locale, []).append(name)

    def finish(self):
        for d in (self.first, self.last):
            for k in d:
                d[k] = sorted(set(d[k]))
        self.locales = sorted(set(self.first) & set(self.last))
        self.all_first = sorted({n for v in self.first.values() for n in v})
        self.all_last = sorted({n for v in self.last.values() for n in v})

    def drop(self, pred):
        """Removes the names pred() is true of; returns how many."""
        gone = set()
        for d in (self.first, self.last):
            for k in list(d):
                gone.update(n for n in d[k] if pred(n))
                d[k] = [n for n in d[k] if not pred(n)]
                if not d[k]:
                    del d[k]
        self.finish()
        return len(gone)

    def pick_locale(self, rng):
        # English names are the bulk of the documents the engine reads.
        roll = rng.random()
        if roll < 0.25 and "en" in self.locales:
            return "en"
        if roll < 0.45 and "us_lists" in self.locales:
            return "us_lists"
        return rng.choice(self.locales)

    def first_name(self, rng, locale):
        if rng.random() < 0.2 or locale not in self.first:
            return rng.choice(self.all_first)
        return rng.choice(self.first[locale])

    def last_name(self, rng, locale):
        if rng.random() < 0.2 or locale not in self.last:
            return rng.choice(self.all_last)
        return rng.choice(self.last[locale])


def read_name_lists(folder):
    """The public-domain U.S. lists (upper-case ASCII, one a line) as a locale
    of their own, in the capitalisation documents mostly use."""
    out = {"first": [], "last": []}
    for kind, fname in (("first", "first-names.txt"), ("last", "last-names.txt")):
        with open(os.path.join(folder, fname), encoding="utf-8") as f:
            out[kind] = [w.strip().capitalize() for w in f if w.strip()]
    return out


def build_pools(names_path, lists_dir, reserved_words, rng):
    with open(names_path, encoding="utf-8") as f:
        raw = json.load(f)
    if lists_dir:
        raw["us_lists"] = read_name_lists(lists_dir)
    entries = {}  # name -> sorted list of (locale, kind)
    for locale in sorted(raw):
        for kind in ("first", "last"):
            for name in raw[locale][kind]:
                name = unicodedata.normalize("NFC", name.strip()).replace("\u2019", "'")
                if latin_name(name):
                    entries.setdefault(name, set()).add((locale, kind))
    invented = set()
    known_words = {w for n in entries for w in name_words(n)} | reserved_words
    while len(invented) < 3000:
        s = invented_name(rng)
        if latin_name(s) and len(s) >= 3 and not (set(name_words(s)) & known_words):
            invented.add(s)
    invented = sorted(invented)
    for i, s in enumerate(invented):
        entries.setdefault(s, set()).add(("invented", "first" if i % 2 == 0 else "last"))

    names = sorted(entries)
    order = list(names)
    rng.shuffle(order)
    held = set(order[: int(len(order) * HELDOUT_FRACTION)])
    # Multi-word entries and names made of words the templates use stay in
    # training; then move held-out names that share a word with a training
    # name until nothing is shared.
    for n in names:
        if " " in n or set(name_words(n)) & reserved_words or not name_words(n):
            held.discard(n)
    while True:
        train_words = {w for n in names if n not in held for w in name_words(n)}
        clash = {n for n in held if set(name_words(n)) & train_words}
        if not clash:
            break
        held -= clash
    train_pool, held_pool = NamePool(), NamePool()
    for n in names:
        pool = held_pool if n in held else train_pool
        for locale, kind in sorted(entries[n]):
            pool.add(locale, kind, n)
    train_pool.finish()
    held_pool.finish()
    n_inv_held = sum(1 for s in invented if s in held)
    log(f"name pool: {len(names)} names ({len(invented)} invented), held out {len(held)} "
        f"({100.0 * len(held) / len(names):.1f}%, {n_inv_held} invented)")
    return train_pool, held_pool, held


# ---------------------------------------------------------------------------
# Document text. Each template is a line or a few lines of the documents the
# engine reads; {N}-like slots are persons, everything else is O. Streets,
# cities and companies named after people are O on purpose.

TITLES = ["Mr.", "Mrs.", "Ms.", "Dr.", "Miss", "Prof.", "Mr", "Mrs", "Ms", "Dr", "MR", "MRS"]
SUFFIXES = ["Jr.", "Sr.", "II", "III", "Jr", "JR"]
PARTICLES = ["van", "van der", "van den", "de", "de la", "del", "da", "dos", "von", "di", "du", "le",
             "ter", "al", "bin", "ben"]
JOBS = ["Branch Manager", "Vice President", "Loan Officer", "Account Manager", "Customer Service Representative",
        "Chief Financial Officer", "Human Resources Director", "Senior Accountant", "Office Manager",
        "Relationship Banker", "Attorney at Law", "Registered Nurse", "Payroll Specialist", "CPA",
        "Claims Adjuster", "Property Manager", "Principal", "Teller", "Paralegal", "Software Engineer"]
PERSON_STREETS = ["Washington", "Lincoln", "Jefferson", "Madison", "Franklin", "Jackson", "Kennedy", "Adams",
                  "Monroe", "Grant", "Wilson", "Martin Luther King Jr", "Roosevelt", "Hamilton", "Lafayette",
                  "Columbus", "Garfield", "Harrison", "Taylor", "Cleveland", "Pershing", "Marshall", "Sherman",
                  "Clinton", "Truman", "Hoover", "Reagan", "Kosciuszko", "Mickiewicza", "Victor Hugo",
                  "Goethe", "Schiller", "Mozart", "Garibaldi", "Mazzini", "Bolivar", "Juarez", "Cervantes",
                  "Pasteur", "Voltaire", "Churchill", "Nelson", "Wellington", "Victoria", "Elizabeth",
                  "Lee", "Stuart", "Howard", "Warren", "Morgan", "Carter", "Walker", "King", "Baker"]
OTHER_STREETS = ["Main", "Oak", "Maple", "Pine", "Cedar", "Elm", "Park", "Lake", "Hill", "Sunset", "Highland",
                 "River", "Church", "Mill", "Spring", "Center", "North", "South", "Market", "1st", "2nd", "3rd",
                 "5th", "14th", "Broadway", "Ridge", "Meadow", "Willow", "Chestnut", "Walnut", "Cherry",
                 "Forest", "Valley", "Orchard", "Harbor", "Bay", "Prospect", "Union", "College", "Railroad"]
STREET_SUFFIXES = ["Street", "St", "St.", "Avenue", "Ave", "Ave.", "Road", "Rd", "Rd.", "Boulevard", "Blvd",
                   "Lane", "Ln", "Drive", "Dr", "Dr.", "Court", "Ct", "Way", "Place", "Pl", "Terrace",
                   "Parkway", "Pkwy", "Circle", "Highway"]
FOREIGN_STREETS = ["Hauptstraße {n}", "Bahnhofstr. {n}", "Goethestraße {n}", "rue Victor Hugo {n}",
                   "{n} rue de la Paix", "Calle Mayor {n}", "Avenida Simón Bolívar {n}", "ul. Mickiewicza {n}",
                   "Via Garibaldi {n}", "Kerkstraat {n}", "Rua Augusta {n}", "Storgatan {n}",
                   "Atatürk Caddesi No: {n}", "{n} Nguyễn Huệ"]
CITIES = [("Springfield", "IL"), ("Houston", "TX"), ("Austin", "TX"), ("St. Louis", "MO"), ("San Jose", "CA"),
          ("San Antonio", "TX"), ("Washington", "DC"), ("Lincoln", "NE"), ("Madison", "WI"), ("Jackson", "MS"),
          ("Denver", "CO"), ("Portland", "OR"), ("Columbus", "OH"), ("Charlotte", "NC"), ("Raleigh", "NC"),
          ("Orlando", "FL"), ("Tucson", "AZ"), ("Fresno", "CA"), ("Aurora", "IL"), ("Camden", "NJ"),
          ("Chicago", "IL"), ("Brooklyn", "NY"), ("New York", "NY"), ("Los Angeles", "CA"), ("Seattle", "WA"),
          ("Boston", "MA"), ("Phoenix", "AZ"), ("Dallas", "TX"), ("Atlanta", "GA"), ("Miami", "FL"),
          ("Tyler", "TX"), ("Eugene", "OR"), ("Marion", "OH"), ("Florence", "SC"), ("Helena", "MT"),
          ("Augusta", "GA"), ("Victoria", "TX"), ("Beverly Hills", "CA"), ("Fort Wayne", "IN"),
          ("Scranton", "PA"), ("Albany", "NY"), ("Buffalo", "NY"), ("Salem", "OR"), ("Jefferson City", "MO")]
FOREIGN_CITIES = ["10115 Berlin", "80331 München", "75001 Paris", "69002 Lyon", "28013 Madrid", "00-950 Warszawa",
                  "31-000 Kraków", "20121 Milano", "1012 AB Amsterdam", "01310-100 São Paulo", "111 52 Stockholm",
                  "34000 İstanbul", "Hà Nội", "8001 Zürich", "1010 Wien"]
COMPANIES = ["Johnson & Johnson Inc.", "Wells Fargo Bank, N.A.", "Morgan Stanley", "Charles Schwab & Co., Inc.",
             "Goldman Sachs", "JPMorgan Chase Bank, N.A.", "Bank of America", "Merrill Lynch", "Ernst & Young LLP",
             "Deloitte & Touche LLP", "Procter & Gamble", "Ford Motor Company", "McDonald's Corporation",
             "The Walt Disney Company", "Dell Technologies", "Hewlett-Packard", "Marriott International",
             "Hilton Worldwide", "Wendy's", "Ben & Jerry's", "Dow Jones & Company", "Edward Jones",
             "Raymond James Financial", "Fidelity Investments", "The Vanguard Group", "T. Rowe Price",
             "Siemens AG", "Porsche AG", "Ferrari S.p.A.", "Philips N.V.", "Kellogg Company", "Boeing",
             "Lockheed Martin", "Sherwin-Williams", "Harley-Davidson", "Dr Pepper", "Levi Strauss & Co.",
             "Baker Hughes", "Thomson Reuters", "Abbott Laboratories", "Eli Lilly and Company",
             "Campbell Soup Company", "Hershey", "Tiffany & Co.", "Ralph Lauren", "Calvin Klein",
             "Lincoln Financial Group", "Jackson National Life", "Allstate", "State Farm",
             "Kaiser Permanente", "Mayo Clinic", "Cleveland Clinic", "Comcast", "Verizon Wireless",
             "Acme Widgets LLC", "Blue Ridge Dental", "Sunrise Property Management", "Northwind Traders"]
COMPANY_PATTERNS = ["{L} & {L} LLP", "{L} Plumbing LLC", "{L} Brothers Inc.", "{L} Family Dental",
                    "{L}, {L} & Associates", "{L} Holdings Ltd", "{L} GmbH", "{L} Construction Co.",
                    "{L} & Sons", "{L} Law Group, P.C.", "{L} Realty", "{L} Insurance Agency",
                    "{L} Auto Repair", "{L} Consulting Group"]
BANKS = ["Chase", "Wells Fargo", "Citibank", "Bank of America", "U.S. Bank", "PNC Bank", "Capital One",
         "TD Bank", "Regions Bank", "Fifth Third Bank", "Ally Bank", "Deutsche Bank", "BNP Paribas",
         "Santander", "ING", "Sparkasse", "Navy Federal Credit Union"]
MERCHANTS = ["AMAZON MKTPLACE PMTS", "SHELL OIL 5744", "STARBUCKS #1234", "WALMART SUPERCENTER", "TARGET T-1234",
             "UBER *TRIP", "NETFLIX.COM", "SPOTIFY USA", "COSTCO WHSE #0123", "HOME DEPOT #456",
             "TRADER JOE'S #55", "WHOLE FOODS MKT", "CVS/PHARMACY #789", "MCDONALD'S F1234", "APPLE.COM/BILL",
             "LOWE'S #1122", "KROGER #321", "DUNKIN #343", "CHEVRON 0098", "WENDY'S #12"]
DESCRIPTIONS = ["Bill Pay", "ATM Withdrawal", "Interest Payment", "Monthly Service Fee", "Overdraft Fee",
                "Wire Transfer", "Direct Deposit", "Mobile Deposit", "Online Banking Transfer", "Check Deposit",
                "Debit Card Purchase", "Recurring Payment", "Foreign Transaction Fee", "Cash Back"]
MEMOS = ["Rent", "rent {MONTH}", "Invoice {NUM}", "Tuition", "Deposit", "Car payment", "Birthday gift", "Loan",
         "Utilities", "Consulting services", "Refund", "Security deposit", "Dues {YEAR}"]
MONTHS = ["January", "February", "March", "April", "May", "June", "July", "August", "September", "October",
          "November", "December"]
MONTHS_SHORT = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]
RELATIONS = ["Spouse", "Son", "Daughter", "Mother", "Father", "Sister", "Brother", "Friend", "Partner",
             "Grandson", "Granddaughter", "Niece", "Nephew"]
SUBJECTS = ["Your account statement", "Payment confirmation", "Re: invoice {NUM}", "Meeting on {DATE}",
            "Loan application", "Tax documents {YEAR}"]
STATES = ["AL", "AZ", "CA", "CO", "CT", "FL", "GA", "IL", "IN", "MA", "MD", "MI", "MN", "MO", "NC", "NJ", "NY",
          "OH", "OR", "PA", "TX", "VA", "WA", "WI"]
EMAIL_DOMAINS = ["gmail.com", "yahoo.com", "outlook.com", "example.com", "hotmail.com", "icloud.com",
                 "company.org", "mail.de", "orange.fr"]
GENERIC_MAILBOXES = ["info", "support", "billing", "service", "noreply", "accounts", "hr", "office", "contact"]

# Captions of statements and forms that stand next to a value and are not
# names, with the kind of value they take (o_value keys, or the extra kinds
# of caption_value()).
CAPTIONS = [
    ("Account Number", "ACCT"), ("Account No.", "ACCT"), ("Acct #", "ACCT"), ("Account #", "ACCT"),
    ("Routing Number", "ROUTING"), ("ABA Routing Number", "ROUTING"), ("Routing/Transit Number", "ROUTING"),
    ("Social Security Number", "SSN"), ("Social Security No.", "SSN"), ("SSN", "SSN"), ("SSN/TIN", "SSN"),
    ("Date of Birth", "DATE"), ("Birth Date", "DATE"), ("DOB", "DATE"), ("Customer Service", "PHONE"),
    ("Customer Service Phone", "PHONE"), ("Statement Period", "PERIOD"), ("Statement Date", "DATE"),
    ("Statement Closing Date", "DATE"), ("Member Number", "NUM"), ("Customer Number", "ACCT"),
    ("Customer ID", "CONF"), ("Policy Number", "ACCT"), ("Phone Number", "PHONE"), ("Telephone", "PHONE"),
    ("Home Phone", "PHONE"), ("Mobile", "PHONE"), ("Cell Phone", "PHONE"), ("Work Phone", "PHONE"),
    ("Email Address", "EMAIL"), ("E-mail", "EMAIL"), ("Mailing Address", "ADDR"), ("Home Address", "ADDR"),
    ("Street Address", "ADDR"), ("Address", "ADDR"), ("City, State, ZIP", "CITYLINE"), ("Employer", "CO"),
    ("Employer Name", "CO"), ("Company", "CO"), ("Occupation", "JOB"), ("Title", "JOB"), ("Position", "JOB"),
    ("Marital Status", "MARITAL"), ("Sex", "SEX"), ("Gender", "SEX"), ("Place of Birth", "CITY"),
    ("Citizenship", "COUNTRY"), ("Country", "COUNTRY"), ("Passport Number", "DL"),
    ("Driver's License Number", "DL"), ("Driver License No.", "DL"), ("Issue Date", "DATE"),
    ("Expiration Date", "DATE"), ("Interest Rate", "PCT"), ("Annual Percentage Yield Earned", "PCT"),
    ("Annual Percentage Rate", "PCT"), ("Beginning Balance", "AMT"), ("Ending Balance", "AMT"),
    ("Available Balance", "AMT"), ("Current Balance", "AMT"), ("Previous Balance", "AMT"),
    ("New Balance", "AMT"), ("Total Deposits", "AMT"), ("Total Withdrawals", "AMT"),
    ("Minimum Payment Due", "AMT"), ("Payment Due Date", "DATE"), ("Credit Limit", "AMT"),
    ("Account Type", "ACCTTYPE"), ("Branch", "CITY"), ("Reference Number", "CONF"),
    ("Confirmation Number", "CONF"), ("Transaction ID", "CONF"), ("Invoice Number", "NUM"),
    ("Order Number", "NUM"), ("Claim Number", "CONF"), ("Case Number", "CONF"),
    ("Medical Record Number", "NUM"), ("Group Number", "NUM"), ("Member ID", "CONF"), ("Tax ID", "EIN"),
    ("Employer Identification Number", "EIN"), ("Date of Service", "DATE"), ("Date Opened", "DATE"),
    ("Relationship", "REL"), ("Amount", "AMT"), ("Balance", "AMT"), ("Description", "DESC"), ("Fax", "PHONE"),
    ("Loan Number", "ACCT"), ("IBAN", "IBAN"), ("SWIFT/BIC", "BIC"), ("Pay Period", "PERIOD"),
    ("Pay Date", "DATE"), ("Net Pay", "AMT"), ("Gross Pay", "AMT"), ("Hours", "NUM"), ("Status", "STATUS"),
    ("Preferred Language", "LANG"), ("Number of Dependents", "SMALL"), ("Filing Status", "FILING"),
    ("Card Number", "CARD"), ("Card Type", "CARDTYPE"), ("Payment Method", "CARDTYPE"),
    ("Due Date", "DATE"), ("Date", "DATE"), ("Total", "AMT"), ("Deductible", "AMT"), ("Copay", "AMT"),
    ("Plan", "PLAN"), ("Provider", "CO"), ("Bank Name", "BANK"), ("Account Name", "ACCTTYPE"),
    ("Middle Initial", "MI"), ("MI", "MI"), ("Suffix", "SUFX"), ("Apt/Unit", "SMALL"), ("ZIP Code", "ZIP"),
    ("State", "ST"), ("City", "CITY"), ("County", "COUNTY"), ("Height", "HEIGHT"), ("Eye Color", "EYES"),
]
# Captions whose value is a person.
NAME_CAPTIONS = [
    "Name", "Full Name", "Customer Name", "Account Holder", "Account Holder Name", "Account Owner",
    "Primary Account Holder", "Joint Owner", "Joint Account Holder", "Cardholder Name", "Name on Card",
    "Borrower", "Co-Borrower", "Applicant Name", "Applicant", "Patient Name", "Patient", "Insured Name",
    "Policyholder", "Policy Holder", "Beneficiary", "Beneficiary Name", "Employee Name", "Employee", "Payee",
    "Payee Name", "Recipient", "Recipient Name", "Sender", "Remitter", "Taxpayer Name", "Spouse Name",
    "Legal Name", "Printed Name", "Print Name", "Authorized Signer", "Contact Name", "Emergency Contact",
    "Prepared For", "Prepared By", "Guardian", "Tenant", "Landlord", "Owner", "Member Name", "Member",
    "Subscriber", "Student Name", "Parent Name", "Client", "Client Name", "Attention", "Requested By",
    "Approved By", "Signed By", "Witness", "Physician", "Primary Care Physician", "Agent", "Your Agent",
    "Representative", "Account Manager", "Relationship Manager", "Executor", "Trustee", "Decedent",
    "Buyer", "Seller", "Customer", "Name of Insured", "Name of Employee", "Name of Account Holder",
]
HEADINGS = [
    "ACCOUNT SUMMARY", "Account Summary", "Statement Period", "Customer Service", "IMPORTANT INFORMATION",
    "Transaction History", "TRANSACTION DETAIL", "Deposits and Additions", "Checks Paid",
    "Electronic Withdrawals", "Daily Ending Balance", "Fees and Charges", "Account Activity",
    "Payment Information", "Personal Information", "PERSONAL INFORMATION", "Contact Information",
    "Employment Information", "Beneficiary Information", "Section 1. Applicant Information",
    "Section 2. Co-Applicant Information", "PART I", "Part II - Income", "Notice of Privacy Practices",
    "Explanation of Benefits", "Summary of Benefits", "Terms and Conditions", "Customer Service Information",
    "How to Reach Us", "Questions About Your Statement?", "Overdraft and Returned Item Fees",
    "Your Account at a Glance", "Interest Summary", "Year-to-Date Totals", "Earnings Statement", "Deductions",
    "Direct Deposit Information", "Routing Number", "Account Number", "Social Security Number",
    "Date of Birth", "CUSTOMER SERVICE", "STATEMENT PERIOD", "ROUTING NUMBER", "ACCOUNT NUMBER",
    "Account Information", "Billing Summary", "Payment Coupon", "Please detach and return with payment",
    "Authorization", "Signatures", "For Office Use Only", "FOR BANK USE ONLY", "Checking Account",
    "Savings Account", "Money Market Account", "Certificate of Deposit", "Online Banking", "Mobile Banking",
    "Patient Information", "Insurance Information", "Policy Details", "Coverage Summary", "Household Members",
    "Employer Information", "Tax Year", "Wage and Tax Statement", "Schedule B", "Continued on next page",
    "Member Services", "Privacy Notice", "Service Charges", "Error Resolution", "Dispute Information",
]
ACCOUNT_TYPES = ["Checking", "Savings", "Premier Checking", "Everyday Checking", "Money Market",
                 "Individual Retirement Account", "Joint Checking", "Business Checking", "Visa Signature",
                 "Platinum Rewards", "Roth IRA", "Brokerage"]
COUNTRIES = ["United States", "USA", "Canada", "Mexico", "Germany", "France", "United Kingdom", "India",
             "Philippines", "Nigeria", "Brazil", "Poland", "Vietnam", "Italy", "Spain", "Ireland"]
STATUSES = ["Active", "Closed", "Pending", "Approved", "Paid", "Open", "Current", "Past Due", "Inactive"]
LANGUAGES = ["English", "Spanish", "French", "German", "Vietnamese", "Tagalog", "Polish", "Portuguese"]
PLANS = ["Gold PPO", "Silver HMO", "Bronze HSA", "Basic Plan", "Family Plan", "Premium Plus"]
CARD_TYPES = ["Visa", "Mastercard", "American Express", "Discover", "Debit Card", "ACH", "Check", "Cash",
              "Wire Transfer"]
FILING = ["Single", "Married filing jointly", "Married filing separately", "Head of household"]
COUNTIES = ["Cook County", "Harris County", "Orange County", "King County", "Wayne County", "Jefferson County",
            "Franklin County", "Washington County", "Montgomery County"]
# Products and places named after people: O.
PRODUCTS = ["Ford Mustang", "Lincoln Navigator", "Chevrolet Malibu", "Dodge Ram 1500", "Tesla Model 3",
            "Mercedes-Benz C300", "Porsche Cayenne", "Jack Daniel's", "Johnnie Walker Black Label", "Jim Beam",
            "Ben & Jerry's", "Dr Pepper", "Mrs. Fields cookies", "Hugo Boss", "Tommy Hilfiger", "Calvin Klein",
            "Ralph Lauren", "Levi's 501", "Kellogg's Corn Flakes", "Heinz Ketchup", "Hershey's Kisses",
            "Campbell's Soup", "Dell XPS 13", "Ray-Ban", "Gillette Fusion", "Colgate Total", "Wrigley's",
            "McDonald's", "Wendy's", "Chef Boyardee", "Sara Lee", "Betty Crocker", "Duncan Hines",
            "Orville Redenbacher's", "Johnson's Baby Shampoo", "Tim Hortons", "Carl's Jr.", "Arby's",
            "Dillard's", "Macy's", "Kohl's", "Walgreens", "Trader Joe's", "Dunkin'", "John Deere",
            "Black & Decker", "Louis Vuitton", "Yves Saint Laurent", "Christian Dior", "Estée Lauder",
            "Kate Spade", "Michael Kors", "Marriott Bonvoy", "Hilton Honors", "Disney+", "Boeing 737",
            "Ferrari", "Lamborghini", "Maserati", "Martin guitar", "Fender Stratocaster", "Gibson Les Paul",
            "Steinway", "Baldwin piano", "Ruth's Chris Steak House", "Morton's", "Applebee's", "Chili's",
            "Wells Fargo", "Charles Schwab", "Goldman Sachs", "Merrill Edge", "Edward Jones"]
PLACES = ["Lincoln Memorial", "Washington Monument", "Jefferson Memorial", "Kennedy Space Center",
          "Madison Square Garden", "Carnegie Hall", "Rockefeller Center", "Trump Tower", "Hoover Dam",
          "Yale University", "Harvard University", "Stanford University", "Johns Hopkins Hospital",
          "Mayo Clinic", "St. Jude Children's Research Hospital", "Lake Washington", "Mount Rainier",
          "Martin Luther King Jr. Boulevard", "George Washington Bridge", "John F. Kennedy International Airport",
          "Ronald Reagan Washington National Airport", "Abraham Lincoln High School", "Jackson Elementary School",
          "Roosevelt Middle School", "Franklin Park", "Jefferson County", "Lincoln Park", "Victoria Station"]
PERSON_PLACE_PATTERNS = ["{L} Elementary School", "{L} High School", "{L} Middle School", "{L} Park",
                         "{L} Memorial Hospital", "{L} Hall", "{L} County", "{L} Motors", "{L} Funeral Home",
                         "{L} Hardware", "{L} & {L}", "{L} Dental Group", "{L} Pharmacy", "{L} Farms",
                         "{L} Library", "{L}ville", "Port {L}", "Fort {L}", "{L} Creek", "{L} Bakery"]
PRONOUNS = ["his", "her", "their"]
MARITAL = ["Single", "Married", "Divorced", "Widowed", "Separated", "S", "M", "D", "W"]
EYES = ["Brown", "Blue", "Green", "Hazel", "Gray", "BRO", "BLU", "GRN", "HAZ"]

TEMPLATES = [
    # cheques
    "Pay to the order of {N} {AMT}",
    "PAY TO THE ORDER OF {N} ${AMTN}",
    "Pay to the\norder of {N} $ {AMTN}",
    "Pay {AMTW} and 00/100 Dollars to {N}",
    "PAY\n{AMTW} DOLLARS\nTO THE ORDER OF\n{N}",
    "{N}\n{ADDR}\n{CITYLINE}\nDate {DATE}\nPay to the order of {N} {AMT}\nMemo: {MEMO}",
    "Check No. {NUM}  Date {DATE}  Payee: {N}  Amount {AMT}",
    "Endorsed: {N}",
    "For deposit only {N} Acct {ACCT}",
    "Pay to the order of {CO} {AMT}",
    "Memo {MEMO}  {N}",
    # bank statements
    "Account holder: {N}",
    "Account Holder: {N}",
    "ACCOUNT HOLDER: {N}",
    "Account holder name {N}",
    "Account Name: {N}",
    "Account owner(s): {N}, {N}",
    "Primary Account Holder {N}\nJoint Account Holder {N}",
    "{N}\n{ADDR}\n{CITYLINE}",
    "Statement Period: {DATE} - {DATE}\n{N}",
    "{N} and {N}\n{ADDR}\n{CITYLINE}",
    "{N} OR {N}",
    "{NF} & {N}",
    "Customer: {N}  Account number: {ACCT}",
    "Dear {N}, thank you for banking with {BANK}.",
    "{DATE} Zelle payment to {N} Conf# {CONF} -{AMTN} {AMTN}",
    "{DATE} ZELLE FROM {N} ON {DATE} REF # {CONF} {AMTN}",
    "{DATE} Online Transfer to {N} ...{ACCT4} {AMTN}",
    "{DATE} Venmo Payment {N} {AMTN}",
    # memo lines as exported or OCR'd in lower case, the payee often an initial and a surname
    "{DATE} venmo payment {NI} {AMTN}",
    "{DATE} zelle from {NLOW} ref {CONF} {AMTN}",
    "{DATE} zelle to {NI} {AMTN} {AMTN}",
    "{DATE} venmo cashout {AMTN}",
    "{DATE} online transfer from sav {ACCT4} to chk {ACCT4} {AMTN}",
    "{DATE} transfer from savings {AMTN}",
    "{DATE} cash app payment from {NLOW} {AMTN}",
    "{DATE} paypal inst xfer {NI} {AMTN}",
    "{DATE} deposit from mobile {AMTN}",
    "{DATE} Check {NUM} {AMTN} {AMTN}",
    "{DATE} ACH CREDIT {CO} PAYROLL {AMTN}",
    "{DATE} POS PURCHASE {MERCH} {CITY} {ST} {AMTN}",
    "{DATE} {DESC} {AMTN} {AMTN}",
    "{DATE} {DESC} to {N} {AMTN}",
    "Beginning balance on {DATE} {AMT}",
    "Deposits and other additions {AMTN}\nWithdrawals and other subtractions -{AMTN}\nEnding balance {AMT}",
    "Member FDIC. Equal Housing Lender.",
    "Page {NUM} of {NUM}",
    "Authorized signer: {N}",
    "In trust for {N}",
    "{N} POD {N}",
    "Branch: {CITY} Main Office  Banker: {N}",
    "Your banker {N} can be reached at {PHONE}.",
    "Account summary for {N} as of {DATE}",
    # letters and e-mail
    "Dear {T} {NL},",
    "Dear {T} {N}:",
    "Dear {NF},",
    "Hi {NF},",
    "Hello {NF}!",
    "Dear {T} and {T} {NL},",
    "Dear {NF} and {NF},",
    "Sincerely,\n{N}",
    "Sincerely, {N}",
    "Best regards,\n{N}\n{JOB}\n{CO}",
    "Kind regards,\n{NF}",
    "Yours truly,\n\n{N}",
    "Yours faithfully,\n{T} {N}",
    "Regards, {N} | {JOB} | {PHONE}",
    "Thanks,\n{NF}",
    "cc: {N}, {N}",
    # names one under the other or side by side: each is a name of its own
    "Authorized signers:\n{N}\n{N}\n{N}",
    "{N}\n{N}",
    "{NREV}\n{NREV}\n{NREV}",
    "{N}  {N}  {N}",
    "Owners\n{NREV}  {N}",
    "Household members\n{N}\n{NF}\n{N}",
    "{N}\t{N}",
    "Attn: {N}",
    "Attention: {T} {N}",
    "From: {N} <{EMAIL}>\nTo: {N} <{EMAIL}>\nSubject: {SUBJ}",
    "Thank you, {NF}. We received your payment of {AMT} on {DATE}.",
    "Please contact {N} at {PHONE} or {EMAIL}.",
    "As discussed with {T} {NL} on {DATE}, the balance of {AMT} is due.",
    "{N} has been our customer since {YEAR}.",
    "I, {N}, hereby authorize {CO} to release my records.",
    "This letter confirms that {N} is employed by {CO} as a {JOB}.",
    "On behalf of {CO}, I would like to welcome {NF} to the team.",
    "{T} {NL} called on {DATE} about the missing payment.",
    "My name is {N} and I live at {ADDR}.",
    "{N} will pick up the documents on {WEEKDAY}.",
    "We spoke with {NF} yesterday; {T} {NL} agreed to the terms.",
    "Payment received from {N}, thank you.",
    "The undersigned, {N}, hereby certifies the information above.",
    "Loan officer {N} approved the application on {DATE}.",
    # forms
    "Name: {N}",
    "NAME: {N}",
    "Full name: {N}",
    "Name (Last, First, MI): {NREV}",
    "Last name: {NL}  First name: {NF}  MI: {MI}",
    "First Name {NF} Last Name {NL}",
    "Applicant: {N}\nDate of birth: {DATE}\nSSN: {SSN}",
    "Patient: {NREV}  DOB: {DATE}",
    "Patient Name: {N}  MRN: {NUM}",
    "Emergency contact: {N} ({REL}) {PHONE}",
    "Beneficiary: {N}  Relationship: {REL}  Share: 50%",
    "Signature: ____________  Printed name: {N}  Date: {DATE}",
    "Signed: {N}",
    "Prepared by: {N}",
    "Approved by {N}, {JOB}",
    "Employee: {N}  ID: {NUM}",
    "Employee name {N}  Employee ID {NUM}  Pay date {DATE}",
    "Guarantor: {N}",
    "Co-borrower: {N}",
    "Borrower Name(s): {N} and {N}",
    "Insured: {N}  Policy No. {ACCT}",
    "Landlord: {N}  Tenant: {N}",
    "Witness: {N}",
    "Notary Public: {N}  My commission expires {DATE}",
    "Parent/Guardian: {N}",
    "Student: {N}  Grade: {NUM}",
    "Driver: {N}  License # {DL}",
    "Contact person: {N}, {PHONE}",
    "Ship to: {N}\n{ADDR}\n{CITYLINE}",
    "Bill to:\n{N}\n{CO}\n{ADDR}",
    "Sold to: {N}",
    "Tenant name(s): {N}, {N}",
    "Owner of record: {N}",
    "Referring physician: {T} {N}",
    "Physician: {T} {NL}  Date of service: {DATE}",
    "Name of account holder\n{N}",
    "Account holder\n{N}\nAccount number\n{ACCT}",
    # tax forms
    "a Employee's social security number\n{SSN}",
    "e Employee's first name and initial Last name Suff.\n{N}",
    "e Employee's first name and initial {NFI} Last name {NL}",
    "f Employee's address and ZIP code\n{ADDR}\n{CITYLINE}",
    "c Employer's name, address, and ZIP code\n{CO}\n{ADDR}\n{CITYLINE}",
    "b Employer identification number (EIN) {EIN}",
    "1 Wages, tips, other compensation {AMTN}  2 Federal income tax withheld {AMTN}",
    "Your first name and middle initial\n{NFI}\nLast name\n{NL}\nYour social security number\n{SSN}",
    "Your first name and middle initial {NFI} Last name {NL} Your social security number {SSN}",
    "If joint return, spouse's first name and middle initial {NFI} Last name {NL}",
    "Home address (number and street). If you have a P.O. box, see instructions.\n{ADDR}",
    "PAYER'S name, street address, city or town\n{CO}\n{ADDR}\n{CITYLINE}",
    "RECIPIENT'S name\n{N}",
    "RECIPIENT'S name {N} Street address (including apt. no.) {ADDR}",
    "Paid preparer's name {N}  PTIN P{NUM8}  Firm's name {CO}",
    "Taxpayer: {N}  SSN: {SSN}",
    "Spouse: {N}  SSN: {SSN}",
    "Dependents: (1) First name {NF} Last name {NL} (2) SSN {SSN} (3) Relationship {REL}",
    "Form 1099-INT Interest Income {YEAR}",
    "Form W-2 Wage and Tax Statement {YEAR}",
    "Department of the Treasury - Internal Revenue Service",
    "Under penalties of perjury, I declare that I have examined this return.",
    "Signature of taxpayer {N} Date {DATE} Occupation {JOB}",
    # addresses, companies, contact lines
    "{ADDR}\n{CITYLINE}",
    "{NUM} {PSTREET} {SUF}, {CITY}, {ST} {ZIP}",
    "Mail to: {CO}, {ADDR}, {CITYLINE}",
    "{CO}\nCustomer Service: {PHONE}",
    "Remit payment to {CO}, P.O. Box {NUM}, {CITYLINE}",
    "Thank you for choosing {CO}.",
    "Located at {NUM} {PSTREET} Ave in downtown {CITY}.",
    "{N}\n{NUM} {PSTREET} {SUF}\n{CITYLINE}",
    "Visit us at {NUM} {LSTREET} {SUF}, {CITY}.",
    "{CO} - {CITY} office",
    "Email: {EMAIL}",
    "E-mail: {EMAIL}  Phone: {PHONE}",
    "Tel. {PHONE}  Fax {PHONE}",
    "{N} | {EMAIL} | {PHONE}",
    "Questions? Call {PHONE} or write to {EMAIL}.",
    "Call us at {PHONE} or from abroad on {PHONE}.",
    "From abroad, call {PHONE}; within the U.S. call {PHONE}.",
    "When calling from overseas, dial {PHONE} or e-mail {EMAIL}.",
    "Reach the help desk on {PHONE}, or from outside the country at {PHONE}, or write to {EMAIL}.",
    "You can call from home or from abroad on {PHONE} at no charge.",
    "Payments from abroad arrive within {SMALL} business days.",
    "Cards used abroad may carry a foreign transaction fee of {AMT}.",
    "Phone {NF} at {PHONE} or from abroad on {PHONE}.",
    "Reach {N} at {PHONE} or from overseas on {PHONE}, or write to {EMAIL}.",
    "{MONTH} {DAY}, {YEAR}",
    "Statement date: {MONTH} {DAY}, {YEAR}",
    "Bill Pay to {N} {AMTN}",
    "Grant Deed recorded {DATE}, Document No. {NUM}",
    "Last Will and Testament of {N}",
    # tables
    "Date Description Amount Balance",
    "Name SSN Amount\n{N} {SSN} {AMTN}\n{N} {SSN} {AMTN}",
    "Employee | Hours | Rate | Total\n{N} | {NUM} | {AMTN} | {AMTN}",
    "{NREV}   {ACCT}   {AMTN}",
    "Invoice # {NUM}  Date {DATE}  Due {DATE}  Total {AMT}",
    "Item Qty Price\nWidget {NUM} {AMTN}\nShipping 1 {AMTN}",
    "{N}\t{DATE}\t{AMTN}",
    # names inside sentences
    "Yesterday {N} called our office to ask about the {CAPL}.",
    "{N} said the package had arrived on {DATE}.",
    "According to {N}, the payment was sent to {CO} on {DATE}.",
    "I have known {N} for {SMALL} years and can vouch for {PRON} character.",
    "The meeting between {N} and {T} {NL} was moved to {WEEKDAY}.",
    "When {NF} moved to {CITY} in {YEAR}, {PRON} first stop was the {BANK} branch.",
    "Please forward the documents to {N} before {DATE}.",
    "Our records show that {N} closed the account on {DATE}.",
    "{NF} and {NF} visited the {CITY} branch to update their {CAPL}.",
    "The check was written by {N} and deposited by {N}.",
    "We regret to inform you that {N} passed away on {DATE}.",
    "This agreement is made between {N} (the \"Tenant\") and {N} (the \"Landlord\").",
    "{T} {NL} will review your application and contact you within {SMALL} business days.",
    "If you have questions, ask for {NF} in Customer Service.",
    "{N}, the account holder, authorized the transfer of {AMT}.",
    "The estate of {N} is represented by {N}, Executor.",
    "My daughter {NF} will start at {PLACE} in the fall.",
    "Thank you for your letter, {NF}; I have forwarded it to {N}.",
    "A note from {NF}: please call me back at {PHONE}.",
    "The funds were moved to {N}'s account at {BANK}.",
    "In {YEAR}, {N} joined {CO} as {JOB}.",
    "{N} ({EMAIL}) asked for a copy of the {CAPL}.",
    "We received a call from {N} regarding the {CAPL} on file.",
    "The vehicle, a {PRODUCT}, is registered to {N}.",
    "{N} bought a {PRODUCT} at the {CITY} store on {DATE}.",
    "Per our conversation, {NF}, your {CAPL} has been updated.",
    "The house on {PSTREET} Street belongs to {N}.",
    "It was {N} who signed for the delivery, not {N}.",
    "Both {NF} and {PRON} brother {NF} are listed as beneficiaries.",
    "You may reach {T} {NL} directly at {PHONE} or by e-mail at {EMAIL}.",
    "The court appointed {N} as guardian of the minor child {N}.",
    "{N} has worked at {PPLACE} since {YEAR}.",
    "Our new branch manager, {N}, starts on {WEEKDAY}.",
    "Signed this {DAY}th day of {MONTH}, {YEAR}, by {N}.",
    "I, the undersigned {N}, declare that the {CAPL} given above is correct.",
    # sentences and lines without a person, with captions and things named after people
    "Please check the Routing Number and Account Number before you send a wire.",
    # a capitalised word and a single letter is not a first name and an initial
    "Attach Schedule C and Schedule SE to Form 1040.",
    "Enter the amount from Part II, line {SMALL}, column B.",
    "Medicare Part D premium {AMT}",
    "Plan F  Plan G  Plan N",
    "See Exhibit A and Appendix B for the {CAPL}.",
    "Box {SMALL} code D {AMTN}",
    "Column A  Column B  Column C",
    "Vitamin D 1000 IU  Omega 3",
    "Type A, Class B, Section C",
    "Unit {NUM}B, Building C",
    "Let X be a compact space and f a map from X to Y.",
    "Die Menge M ist kompakt, und der Raum X ist zusammenhängend.",
    "Sei P ein Punkt der Ebene E und G eine Gerade durch P.",
    "Die komplexen Zahlen C bilden einen Körper.",
    "Der Vektorraum V hat die Basis B und die Dimension n.",
    "Call Customer Service at {PHONE} if you have questions about this Statement Period.",
    "Your Social Security Number and Date of Birth are used only to verify your identity.",
    "We never ask for your {CAPL} by e-mail.",
    "Enter your {CAPL} exactly as it appears on your card.",
    "The {CAPL} is printed at the bottom of your checks.",
    "{PRODUCT} is on sale this week at {MERCH}.",
    "We drove the {PRODUCT} from {CITY} to {CITY}.",
    "The reception will be held at {PLACE}.",
    "Take the exit for {PLACE} and turn left on {PSTREET} {SUF}.",
    "{PPLACE} is open {WEEKDAY} through {WEEKDAY}.",
    "Deposits made after 8 PM Eastern Time are credited the next Business Day.",
    "Monthly Service Fee waived with a minimum daily balance of {AMT}.",
    "Gift card from {PRODUCT}, balance {AMT}.",
    "{HEAD}",
    "{HEAD}\n{CAP}: {CAPV}\n{CAP}: {CAPV}",
    "{CAP}: {CAPV}  {CAP}: {CAPV}",
    "{CAP}\n{CAPV}",
    "{CAPU}: {CAPV}",
    "{CAP} {CAPV} {CAP} {CAPV}",
    "{CAP} | {CAP} | {CAP}",
    # a name after its caption, on the same line or the next
    "{NCAP}: {N}\n{CAP}: {CAPV}",
    "{NCAP}\n{N}\n{CAP}\n{CAPV}",
    "{NCAPU}\n{N}",
    "{CAP}: {CAPV}\n{NCAP}: {N}",
    "{NCAP} {N} {CAP} {CAPV}",
    "{HEAD}\n{NCAP}: {N}\n{CAP}: {CAPV}\n{CAP}: {CAPV}",
    # other languages
    "Sehr geehrte Frau {NL},",
    "Sehr geehrter Herr {NL},",
    "Mit freundlichen Grüßen\n{N}",
    "Kontoinhaber: {N}",
    "Empfänger: {N}\nIBAN: DE{DIGITS}\nVerwendungszweck: Miete {MONTH}",
    "Madame {N}",
    "Cher Monsieur {NL},",
    "Titulaire du compte : {N}",
    "Veuillez agréer l'expression de mes salutations distinguées.\n{N}",
    "Estimado Sr. {NL}:",
    "Titular: {N}",
    "Atentamente,\n{N}",
    "Gentile {N},",
    "Intestatario: {N}",
    "Cordiali saluti\n{N}",
    "Geachte heer {NL},",
    "Rekeninghouder: {N}",
    "Met vriendelijke groet,\n{N}",
    "Szanowny Panie {NL},",
    "Właściciel rachunku: {N}",
    "Z poważaniem\n{N}",
    "Prezado(a) {N},",
    "Titular da conta: {N}",
    "Atenciosamente,\n{N}",
    "Hej {NF}!",
    "Kontoinnehavare: {N}",
    "Med vänliga hälsningar\n{N}",
    "Sayın {N},",
    "Hesap sahibi: {N}",
    "Saygılarımla,\n{N}",
    "Kính gửi {N},",
    "Chủ tài khoản: {N}",
]

# Templates without a person, used as filler between the lines that have one.
FILLER_TEMPLATES = [t for t in TEMPLATES if "{N" not in t]
PERSON_TEMPLATES = [t for t in TEMPLATES if "{N" in t]


def template_words():
    """Words of the fixed texts: names made of them stay in training."""
    words = set()
    texts = TEMPLATES + TITLES + SUFFIXES + PARTICLES + JOBS + PERSON_STREETS + OTHER_STREETS + \
        STREET_SUFFIXES + FOREIGN_STREETS + [c for c, _ in CITIES] + FOREIGN_CITIES + COMPANIES + \
        COMPANY_PATTERNS + BANKS + MERCHANTS + DESCRIPTIONS + MEMOS + MONTHS + MONTHS_SHORT + RELATIONS + \
        SUBJECTS + EMAIL_DOMAINS + GENERIC_MAILBOXES + NUMBER_WORDS + WEEKDAYS + [c for c, _ in CAPTIONS] + \
        NAME_CAPTIONS + HEADINGS + ACCOUNT_TYPES + COUNTRIES + STATUSES + LANGUAGES + PLANS + CARD_TYPES + \
        FILING + COUNTIES + PRODUCTS + PLACES + PERSON_PLACE_PATTERNS + PRONOUNS + MARITAL + EYES + \
        LIST_HEADINGS + ROLE_NOTES + ROLE_WORDS + SHORT_TITLES + OLD_ABBREVS + SIG_SUFFIXES + CLOSINGS + SIG_ROLES + \
        CREDIT_LEADS + CAPTION_LEADS + MINUTES + [t for v in FOREIGN_FRAMES.values() for t in v] + US_STATE_NAMES + \
        WORLD_CITIES
    for t in texts:
        words.update(name_words(t))
    return words


NUMBER_WORDS = ["One", "Two", "Three", "Four", "Five", "Six", "Seven", "Eight", "Nine", "Ten", "Twenty",
                "Fifty", "Hundred", "Thousand"]
WEEKDAYS = ["Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"]


# ---------------------------------------------------------------------------
# Real English from Debian packages (installed by scripts/build-ner-model):
# WordNet glosses and examples, the GCIDE dictionary, the wamerican/wbritish
# word lists, manual pages, /usr/share/doc texts and package descriptions.
# Sentences holding a capitalised word that is a name of the name lists and
# not a lower-case dictionary word are dropped, so that no real name becomes
# a negative; the author, copyright, changelog and credits parts of the texts
# are not read at all. Which sentence goes to the held-out side is decided by
# a hash of its text, so one sentence is always on the same side.

WORDNET_DIR = "/usr/share/wordnet"
GCIDE_DICT = "/usr/share/dictd/gcide.dict.dz"
WORD_LISTS = ["/usr/share/dict/american-english", "/usr/share/dict/british-english"]
# Manual pages of these packages (what a minimal Debian has), in sections
# where they are prose.
MAN_PACKAGES = ["manpages", "coreutils", "findutils", "grep", "sed", "tar", "util-linux", "dpkg", "apt",
                "bash", "gzip", "diffutils", "procps", "man-db", "login", "passwd", "mount"]
SKIP_SECTIONS = ("AUTHOR", "COPYRIGHT", "CHANGELOG", "CHANGE LOG", "CREDIT", "THANK", "CONTRIBUTOR",
                 "MAINTAINER", "HISTORY", "LICENSE", "LICENCE", "REPORTING BUGS", "BUGS", "COLOPHON",
                 "SEE ALSO", "ACKNOWLEDG", "WRITTEN BY", "NEWS", "PEOPLE", "CONTACT",
                 # the same in the German, French and Spanish manual pages
                 "AUTOR", "ÜBERSETZ", "FEHLER", "SIEHE AUCH", "DANK", "TRADUCT", "BOGUE", "VOIR AUSSI",
                 "REMERCIEMENT", "TRADUCCI", "VÉASE", "VEA TAMBI", "AGRADEC", "ERRORES", "HISTOIRE", "GESCHICHTE")
# Languages of the manual pages read as real text besides English.
FOREIGN_MAN = ("de", "fr", "es")
REAL_HELD_PER_256 = 24  # about 9% of the real sentences are held out
REAL_SHARE = 0.45  # of the training texts that hold real text
REAL_CAL_TEXTS = 1500  # calibration texts (fit of the temperature)
REAL_TEST_TEXTS = 1500  # real held-out texts the figures are taken on
CALIBRATION_TARGET = 0.95  # spans scoring at least this are names this often


def real_side(sentence):
    """'held' or 'train', from a hash of the text."""
    return "held" if hashlib.sha1(sentence.encode("utf-8")).digest()[0] < REAL_HELD_PER_256 else "train"


def _clean_ws(s):
    return " ".join(s.split())


def _sentences(paragraph):
    """Sentences of a paragraph of prose: cut after . ! ? before a capital."""
    out = []
    text = _clean_ws(paragraph)
    start = 0
    for i in range(1, len(text) - 2):
        if text[i] == " " and text[i - 1] in ".!?" and text[i + 1].isupper() and not text[i - 3:i - 1].istitle():
            out.append(text[start:i])
            start = i + 1
    out.append(text[start:])
    return [s for s in out if s]


def _usable(s):
    if not (20 <= len(s) <= 320) or len(s.split()) < 3:
        return False
    if "@" in s or "http" in s or "://" in s or "<" in s or "(C)" in s or "©" in s:
        return False
    letters = sum(ch.isalpha() for ch in s)
    if letters < 0.55 * len(s):
        return False
    return all(ord(ch) < 0x250 or ch in "–—‘’“”…•" for ch in s)


def wordnet_read(folder):
    """Glosses and quoted examples; lower-case lemmas by part of speech; the
    nouns of persons (lexicographer file noun.person) and the capitalised
    lemmas there (persons by name, e.g. 'Einstein')."""
    texts, lemmas, person_nouns, person_proper = [], {}, set(), set()
    for pos in ("noun", "verb", "adj", "adv"):
        lem = set()
        with open(os.path.join(folder, "data." + pos), encoding="utf-8", errors="replace") as f:
            for line in f:
                if line.startswith("  ") or " | " not in line:
                    continue
                head, gloss = line.rstrip("\n").split(" | ", 1)
                parts = head.split()
                lexfile = parts[1]
                n = int(parts[3], 16)
                for w in parts[4:4 + 2 * n:2]:
                    w = w.split("(")[0].replace("_", " ")
                    if pos == "noun" and lexfile == "18":
                        if w[:1].isupper():
                            person_proper.update(x for x in w.split() if x[:1].isupper())
                        elif " " not in w and w.isalpha():
                            person_nouns.add(w)
                    if w.islower() and all(c.isalpha() or c in " -'" for c in w):
                        lem.add(w)
                for part in gloss.strip().split("; "):
                    part = part.strip().strip(";").strip()
                    if part.startswith('"'):
                        part = part.strip('"').strip()
                        if part:
                            texts.append(part)
                    elif part:
                        texts.append(part)
        lemmas[pos] = sorted(lem)
    return texts, lemmas, sorted(person_nouns), person_proper


def gcide_read(path):
    """Definitions and quoted examples of the GCIDE (the 1913 Webster and
    later additions), without pronunciations, etymologies and the names of
    the authors it quotes."""
    import gzip
    import re
    with gzip.open(path, "rt", encoding="utf-8", errors="replace") as f:
        raw = f.read()
    out = []
    cite = re.compile(r"--\s*[A-Z][^\s.]*\.?(\s+[A-Z][^\s.]*\.?)*")
    for para in raw.split("\n\n"):
        lines = para.split("\n")
        if len(lines) < 2 or not lines[0] or lines[0][0] == " ":
            continue
        body = " ".join(l.strip() for l in lines[1:] if not l.strip().startswith("["))
        body = re.sub(r"\[[^\]]*\]", " ", body)
        body = re.sub(r"\\[^\\]*\\", " ", body)
        body = re.sub(r"\{[^}]*\}", " ", body)
        body = cite.sub(" ", body)
        body = re.sub(r"^\s*\d+\.\s*", "", body)
        body = re.sub(r"\s+\d+\.\s+(\([^)]*\)\s*)?", " ", body)
        body = re.sub(r"\([A-Z][a-z]+\.\)", " ", body)
        for s in _sentences(body):
            s = s.strip(" ,;")
            if s and not s.startswith(("Syn.", "Note:", "Note")):
                out.append(s)
    return out


def word_list_read(paths):
    """Lower-case words and capitalised ones (proper nouns) of the lists."""
    lower, proper = set(), set()
    for p in paths:
        if not os.path.exists(p):
            continue
        with open(p, encoding="utf-8", errors="replace") as f:
            for w in f:
                w = w.strip()
                if w.endswith("'s"):
                    w = w[:-2]
                if not w:
                    continue
                (lower if w.islower() else proper).add(w)
    return lower, proper


def _skip_heading(h):
    h = h.strip().strip(":").upper()
    return any(k in h for k in SKIP_SECTIONS)


def _prose_blocks(lines, heading):
    """Paragraphs of a text laid out in lines, without the sections whose
    heading heading() says to skip."""
    paras, cur, skip = [], [], False
    for line in lines:
        h = heading(line)
        if h is not None:
            if cur and not skip:
                paras.append(" ".join(cur))
            cur = []
            skip = _skip_heading(h)
            continue
        if not line.strip():
            if cur and not skip:
                paras.append(" ".join(cur))
            cur = []
            continue
        if not skip:
            cur.append(line.strip())
    if cur and not skip:
        paras.append(" ".join(cur))
    return paras


def _render_man(path):
    env = dict(os.environ, MANWIDTH="80", MAN_KEEP_FORMATTING="0", LC_ALL="C.UTF-8")
    try:
        p = subprocess.run(["man", "-l", path], capture_output=True, env=env, timeout=60)
    except (OSError, subprocess.TimeoutExpired):
        return ""
    out = p.stdout.decode("utf-8", errors="replace")
    # backspace overstrikes (bold, underline)
    import re
    return re.sub(r".\x08", "", out)


def man_read(lang=""):
    """Sentences of the manual pages of MAN_PACKAGES, in English or (lang)
    in the translation the package ships."""
    files = []
    root = "/usr/share/man/" + (lang + "/" if lang else "") + "man"
    for pkg in MAN_PACKAGES:
        try:
            p = subprocess.run(["dpkg", "-L", pkg], capture_output=True, text=True)
        except OSError:
            continue
        for line in p.stdout.splitlines():
            if line.startswith(root) and line.endswith(".gz"):
                if os.path.isfile(line) and not os.path.islink(line):
                    files.append(line)
    files = sorted(set(files))
    from concurrent.futures import ThreadPoolExecutor
    with ThreadPoolExecutor(max_workers=THREADS) as ex:
        pages = list(ex.map(_render_man, files))
    out = []
    for page in pages:
        lines = page.split("\n")[1:-2]  # header and footer lines
        paras = _prose_blocks(lines, lambda l: l.strip() if l[:1].isupper() and l.isupper() else None)
        for para in paras:
            out.extend(_sentences(para))
    return out, len(files)


def doc_read():
    import gzip
    files = []
    for pkg in sorted(os.listdir("/usr/share/doc")):
        d = os.path.join("/usr/share/doc", pkg)
        if not os.path.isdir(d) or os.path.islink(d):
            continue
        for name in sorted(os.listdir(d)):
            low = name.lower()
            if not (low.startswith("readme") or low.endswith((".txt", ".txt.gz", ".md", ".md.gz"))):
                continue
            if any(k in low for k in ("changelog", "copyright", "author", "thank", "credit", "contrib", "news",
                                      "history", "license", "licence", "people", "maintain")):
                continue
            p = os.path.join(d, name)
            if os.path.isfile(p) and os.path.getsize(p) < 400000:
                files.append(p)
    out = []
    for p in files:
        try:
            if p.endswith(".gz"):
                with gzip.open(p, "rt", encoding="utf-8", errors="replace") as f:
                    text = f.read()
            else:
                with open(p, encoding="utf-8", errors="replace") as f:
                    text = f.read()
        except OSError:
            continue
        lines = text.split("\n")

        def heading(l):
            s = l.strip()
            if s.startswith("#"):
                return s.strip("#")
            if s and s.isupper() and len(s) < 60:
                return s
            if s and set(s) <= set("=-*~") and len(s) > 2:
                return ""  # underline of a heading: the heading was a paragraph line
            return None

        for para in _prose_blocks(lines, heading):
            out.extend(_sentences(para))
    return out, len(files)


def apt_descriptions():
    try:
        p = subprocess.run(["apt-cache", "dumpavail"], capture_output=True, text=True)
    except OSError:
        return []
    out = []
    desc = None
    for line in p.stdout.split("\n"):
        if line.startswith("Description:"):
            desc = [line[len("Description:"):].strip()]
            continue
        if desc is not None and line.startswith(" "):
            desc.append("" if line.strip() == "." else line.strip())
            continue
        if desc is not None:
            out.append(desc[0])  # the short description, a caption-like line
            paras = " \n".join(desc[1:]).split(" \n \n")
            for para in paras:
                if para.strip().startswith(("*", "-", "+")):
                    continue
                out.extend(_sentences(para.replace(" \n", " ")))
            desc = None
    return out


class RealText:
    """The real sentences of one side (train or held) by source, with the
    lemma lists for caption-like lines and the nouns of persons for names
    put into sentences."""

    def __init__(self, sources, lemmas, person_nouns, foreign=None):
        self.sources = sources  # [(name, weight, [sentence])]
        # German, French and Spanish sentences by language, and the German
        # nouns of them (capitalised inside a sentence)
        self.foreign = foreign or {}
        self.de_nouns = sorted({w.strip(".,;:()") for s in self.foreign.get("de", []) for w in s.split()[1:]
                                if w[:1].isupper() and w[1:].islower() and w.strip(".,;:()").isalpha()})
        self.lemmas = lemmas
        self.person_nouns = person_nouns
        self.person_noun_set = set(person_nouns)
        self.weights = [w for _, w, _ in sources]

    def sentence(self, rng):
        src = rng.choices(self.sources, weights=self.weights)[0]
        return rng.choice(src[2])


def load_real_text(name_words_lower, first_names_lower=frozenset()):
    """(train RealText, held RealText, counts); name_words_lower: every first
    and last name the pools and lists know, lower-cased; first_names_lower:
    the common English first names, which also drop a sentence when a
    capitalised word or an initial follows them ("John Smith", "Henry M.
    Martin"), even where they are dictionary words too."""
    wn_texts, lemmas, person_nouns, person_proper = wordnet_read(WORDNET_DIR)
    dict_lower, dict_proper = word_list_read(WORD_LISTS)
    dict_lower |= {w for pos in lemmas for l in lemmas[pos] for w in l.split()}
    names = set(name_words_lower) | {w.lower() for w in person_proper}
    log(f"real text: WordNet {len(wn_texts)} glosses and examples, {sum(len(v) for v in lemmas.values())} lemmas, "
        f"{len(person_nouns)} nouns of persons; word lists {len(dict_lower)} lower-case, {len(dict_proper)} capitalised")
    raw = [("wordnet", wn_texts)]
    g = gcide_read(GCIDE_DICT) if os.path.exists(GCIDE_DICT) else []
    raw.append(("gcide", g))
    m, n_man = man_read()
    raw.append(("man", m))
    d, n_doc = doc_read()
    raw.append(("doc", d))
    raw.append(("apt", apt_descriptions()))
    for lang in FOREIGN_MAN:
        raw.append(("man-" + lang, man_read(lang)[0]))
    import re
    word_re = re.compile(r"[A-Za-zÀ-ÖØ-öø-ɏ][A-Za-zÀ-ÖØ-öø-ɏ'’-]*")
    weights = {"wordnet": 3.0, "gcide": 2.0, "man": 1.5, "doc": 1.0, "apt": 1.5}
    train_sources, held_sources = [], []
    foreign_train, foreign_held = {}, {}
    counts = {}
    for src, texts in raw:
        kept = set()
        dropped = 0
        for s in texts:
            s = _clean_ws(s)
            if not _usable(s):
                continue
            bad = False
            for w in word_re.findall(s):
                if not w[:1].isupper():
                    continue
                for part in re.split(r"[-'’]", w):
                    low = part.lower()
                    if low in names and low not in dict_lower:
                        bad = True
                        break
                if bad:
                    break
            if not bad and first_names_lower:
                ws = s.split()
                for a, b in zip(ws, ws[1:]):
                    a = a.strip("\"'(“‘")
                    if a[:1].isupper() and a.lower() in first_names_lower and b[:1].isupper() and \
                            a not in MONTHS and a not in WEEKDAYS:
                        bad = True
                        break
            if bad:
                dropped += 1
                continue
            kept.add(s)
        kept = sorted(kept)
        tr = [s for s in kept if real_side(s) == "train"]
        he = [s for s in kept if real_side(s) == "held"]
        counts[src] = (len(texts), len(kept), dropped, len(he))
        log(f"real text {src}: {len(texts)} read, {len(kept)} kept ({dropped} dropped for a name), {len(he)} held out")
        if src.startswith("man-"):
            foreign_train[src[4:]] = tr
            foreign_held[src[4:]] = he
            continue
        if tr:
            train_sources.append((src, weights[src], tr))
        if he:
            held_sources.append((src, weights[src], he))
    log(f"real text: {n_man} manual pages, {n_doc} documentation files")
    return (RealText(train_sources, lemmas, person_nouns, foreign_train),
            RealText(held_sources, lemmas, person_nouns, foreign_held), counts)


REAL_PRONOUNS = {"he", "she", "He", "She", "him", "they", "They", "them", "someone", "Someone", "somebody",
                 "Somebody", "you", "You", "his", "His", "their", "Their", "your", "Your"}
REAL_DETERMINERS = {"the", "a", "an", "this", "that", "any", "every", "each", "one", "another"}
REAL_FRAMES = [
    "{n} said that {s}", "According to {n}, {s}", "{s} {n} wrote.", "{n} noted: {s}", "{n} explained that {s}",
    "{s} (asked by {n})", "{n}: {s}", "As {n} put it, {s}", "{n} told the court that {s}",
    "{n} testified that {s}", "Note from {n}: {s}", "{s} -- {n}", "{n} agreed. {s}", "{s} See the note by {n}.",
    "Per {n}, {s}", "{n} replied that {s}", "{s} Thanks, {n}", "{n} confirmed that {s}",
    "In the letter, {n} stated that {s}", "{s} {n} disagreed.", "{n} and the others said {s}",
]
REAL_NAME_CONTEXTS = [
    "{N}, Plaintiff,\nv.\n{N}, Defendant.", "{N},\n    Plaintiff,\n\n  v.\n\n{CO},\n    Defendant.",
    "{N}, individually and on behalf of all others similarly situated,\nPlaintiff,\nv.\n{CO}",
    "UNITED STATES DISTRICT COURT\n{N}, et al.,\nPlaintiffs,\nv.\n{N},\nDefendant.",
    "IN RE: {N}, Debtor.", "In the Matter of the Estate of {N}, Deceased", "STATE v. {N}",
    "{N} v. {N}, No. {NUM}", "Case No. {NUM}\n{N}, Petitioner", "Respectfully submitted,\n\n/s/ {N}\n{N}\n{ADDR}\n{CITYLINE}",
    "By: /s/ {N}\n{N}\nAttorney for Plaintiff", "Sincerely,\n{N}", "Sincerely,\n\n{N}\n{JOB}", "Best regards,\n{N}",
    "Yours truly,\n\n{N}", "Kind regards,\n{NF}", "Thank you,\n{N}\n{PHONE}", "Dear {N},\n{S}", "Dear {NF},\n\n{S}",
    "Dear Mr. {NL}:\n{S}", "Dear Ms. {NL},\n{S} {S}", "Hi {NF},\n{S}", "{S}\n\nRegards,\n{N}",
    "{S}\nSigned: {N}\nDate: {DATE}", "Prepared by: {N}", "Prepared by {N}, {JOB}", "Reviewed by: {N}  Date: {DATE}",
    "Approved by {N}", "cc: {N}; {N}", "Attn: {N}", "Witness: {N}", "Notary Public: {N}", "Name\tTitle\n{N}\t{JOB}\n{N}\t{JOB}",
    "{N}\t{DATE}\t{AMT}", "{N} | {JOB} | {PHONE}", "1. {N}\n2. {N}\n3. {N}", "• {N}\n• {N}", "{N}, {N} and {N}",
    "Present: {N}, {N}, {N}", "Members: {N}; {N}", "Contact: {N} at {PHONE}", "From: {N}\nTo: {N}\nSubject: {SUBJ}\n{S}",
    "{S} Please contact {N} at {PHONE}.", "{S}\n{N}\n{JOB}\n{CO}", "Signature of {NCAP}  {N}", "Printed name: {N}",
    "Print name {N}   Signature __________   Date {DATE}", "Employee: {N}  Supervisor: {N}",
    "Called {N} regarding {S}", "Meeting with {N} on {DATE}. {S}",
]
# Court opinions, minutes and reports name a person in full once and then
# by the surname alone, as subject or object: {F} the full name, {L} the
# surname (with a title or role word before it now and then, outside the
# name), {s} a real sentence in lower case.
STORY_INTROS = [
    "{R}{F} filed the complaint. {S}", "Plaintiff {F} brings this action against {R}{F2}.",
    "{R}{F} was present. {S}", "The motion of {R}{F} is before the Court.", "{S} {R}{F} moved to approve.",
    "{R}{F}, the {J}, reported that {s}", "Defendants {F} and {F2} move to dismiss.",
    "On {D}, {R}{F} wrote to the board.", "{R}{F} ({J}) opened the meeting.", "{R}{F} testified that {s}",
    "This matter comes before the Court on the motion of Defendant {F}.", "{F} joined the staff on {D}.",
]
STORY_LINES = [
    "{L} knew that {s}", "{L} told the committee that {s}", "The claim against {L} may proceed.",
    "The claim against {R}{L} is dismissed.", "{L} answered that {s}", "{L} argues that {s}",
    "{s} {L} disagrees.", "{L} denies it.", "According to {L}, {s}", "Counsel for {L} argued that {s}",
    "{L}'s motion is denied.", "{L}'s report noted that {s}", "{L} seconded the motion.",
    "Motion by {L}, seconded by {L2}.", "{L} asked whether {s}", "{L} did not respond.", "{s} ({L} dissenting)",
    "The Court agrees with {L}.", "{L} was not present when {s}", "It is ORDERED that the motion of {R}{L} is GRANTED.",
    "{L} and {L2} voted no.", "When asked, {L} said that {s}", "{R}{L} later explained that {s}",
    "Nothing in the record shows that {L} knew of it.", "{L} responded on {D}.", "{s} {L} said.",
]
# Lists of places on forms ("If you lived in Maine, Vermont or Ohio, mail
# to ..."): many of these are first names too.
US_STATE_NAMES = ["Alabama", "Alaska", "Arizona", "Arkansas", "California", "Colorado", "Connecticut", "Delaware",
                  "District of Columbia", "Florida", "Georgia", "Hawaii", "Idaho", "Illinois", "Indiana", "Iowa",
                  "Kansas", "Kentucky", "Louisiana", "Maine", "Maryland", "Massachusetts", "Michigan", "Minnesota",
                  "Mississippi", "Missouri", "Montana", "Nebraska", "Nevada", "New Hampshire", "New Jersey",
                  "New Mexico", "New York", "North Carolina", "North Dakota", "Ohio", "Oklahoma", "Oregon",
                  "Pennsylvania", "Rhode Island", "South Carolina", "South Dakota", "Tennessee", "Texas", "Utah",
                  "Vermont", "Virginia", "Washington", "West Virginia", "Wisconsin", "Wyoming", "Puerto Rico",
                  "Guam", "American Samoa"]
FORM_BOXES = ["☐", "☐", "□", "■", "[ ]", "( )", "☑", "☒"]
ROMAN = ["I", "II", "III", "IV", "V", "VI"]
FORM_PARTS = ["Part {n}", "Part {n}  {c}", "PART {n}", "Section {l}", "Schedule {n}", "Line {l}", "line {l}",
              "Lines {l} and {l}", "Worksheet {n}", "Step {l}: {c}", "Chapter {l}", "Page {l}", "Box {l}",
              "Column (a)  Column (b)", "(a) {c}  (b) {c}", "Table {l}. {c}"]
FORM_INSTRUCTIONS = [
    "See instructions.", "See instructions", "See the instructions for line {n}.", "If \"Yes,\" attach {c}.",
    "If \"No,\" skip line {n}", "If \"Yes,\" go to line {n}. Otherwise, go to line {m}.", "Go to line {n}",
    "Otherwise, enter -0-", "Enter the amount from line {n}", "Add lines {n} and {m}", "Subtract line {n} from line {m}",
    "Check the box if {c}", "Check here if {c} ▶ ☐", "Attach {c} if required.", "Do not {w} this {c}.",
    "Do not write in this space", "{w}", "Yes ☐ No ☐", "Yes No",
    "▶ Go to www.example.gov/{w} for instructions and the latest information.", "For {c}, see page {n}.",
    "Complete this part only if {c}.", "Under penalties of perjury, I declare that {c} is true.",
    "Type or print {c}", "(see instructions)", "(if any)", "(optional)", "Sign here", "Date ▶", "Signature ▶",
    "Caution: {c} must be {w}.", "Note: {c}", "Reminder: {c}", "For Privacy Act Notice, see {c}.",
    "Cat. No. {m}{n}X", "OMB No. 1545-{m}{m}", "Rev. {m}-20{m}", "Form {m}{n} (20{m})", "Page {m}",
]

# Names set in lists, tables, signature blocks and credits, and the lists of
# places and words next to which they stand: the model has to tell a list of
# names from a list of states or of ordinary words by the words, not by the
# shape of the list.
LIST_HEADINGS = ["Present", "Attendees", "Members present", "Also present", "Absent", "Excused", "In attendance",
                 "Participants", "Committee members", "Board members", "Witnesses", "Signatories", "Speakers",
                 "Panelists", "Staff", "Guests", "Judges", "Organizers", "Reviewers", "Editors", "Authors",
                 "Distribution", "Copies to", "Voting aye", "Voting nay", "Ayes", "Nays", "Trustees", "Officers",
                 "Delegates", "Council members present", "Staff present", "Members absent", "Team", "Contributors",
                 "Instructors", "Faculty", "Volunteers", "Honorees", "Winners", "Finalists", "Coaches"]
ROLE_NOTES = ["(Chair)", "(Vice Chair)", "(Secretary)", "(Treasurer)", "(by phone)", "(remote)", "(ex officio)",
              "(alternate)", "(absent)", "(arrived late)", "(President)", "(Clerk)", "(Chairman)", "(presiding)",
              "(via video)", "(non-voting)", "(acting)", "(Recorder)", "(Moderator)"]
# Words that stand before a name in running text and are not part of it.
ROLE_WORDS = ["Principal", "Superintendent", "Chairman", "Chairwoman", "Chair", "Judge", "Justice", "Senator",
              "Governor", "Mayor", "Councilmember", "Commissioner", "Professor", "Prof.", "Dr.", "Detective",
              "Officer", "Sergeant", "Captain", "Defendant", "Plaintiff", "Petitioner", "Respondent", "Trustee",
              "Director", "Coach", "Reverend", "Rev.", "Pastor", "Nurse", "Dean", "President", "Secretary",
              "Treasurer", "Clerk", "Representative", "Delegate", "Colonel", "General", "Lieutenant", "Attorney",
              "Counsel", "Witness", "Deputy", "Inspector", "Agent", "Manager", "Supervisor", "Tutor", "Editor"]
SHORT_TITLES = ["Mr.", "Ms.", "Mrs.", "Dr.", "Mr.", "Ms.", "Mr", "Ms", "Miss", "Prof."]
# Old abbreviated first names of signatures and registers.
OLD_ABBREVS = ["Wm.", "Jas.", "Geo.", "Chas.", "Go.", "Thos.", "Jno.", "Saml.", "Benj.", "Robt.", "Richd.",
               "Danl.", "Jos.", "Edw.", "Nathl.", "Alexr.", "Jona.", "Hy.", "Fras.", "Wm", "Jas", "Geo", "Chas",
               "Thos", "Sam.", "Nath.", "Abm.", "Jer.", "Steph.", "Matt.", "Step.", "Hen.", "Zach.", "Ebenr."]
SIG_SUFFIXES = ["Jr.", "jun", "jun.", "Junr.", "Jun.", "Sr.", "Sen.", "senr.", "II", "III", "IV", "Jr", "2d",
                "the younger"]
CLOSINGS = ["Sincerely,", "Yours truly,", "Respectfully,", "Yours respectfully,", "Your obedient servant,",
            "I am, Sir, your most obedient servant,", "Faithfully yours,", "With best wishes,", "Very truly yours,",
            "Cordially,", "Respectfully submitted,", "Warm regards,", "Yours faithfully,", "Signed,",
            "In witness whereof I have hereunto set my hand.", "Witness my hand and seal.", "Attest:",
            "Approved:", "By the Board:", "For the Committee:", "On behalf of the Council,"]
SIG_ROLES = ["Secretary", "President", "Chair", "Clerk", "Treasurer", "Attorney for Defendant", "Circuit Judge",
             "District Judge", "Notary Public", "Witness", "Director", "Superintendent", "Recording Secretary",
             "Commissioner", "Principal", "Registrar", "Deputy Clerk", "Chief Executive Officer", "Counsel",
             "Township Manager", "Presiding Officer", "Member"]
CREDIT_LEADS = ["Photo: {N}", "Photo by {N}", "Photograph: {N}", "Image: {N}", "Image credit: {N}",
                "Illustration: {N}", "Illustration by {N}", "Drawing by {N}", "Map: {N}", "Source: {N}, {URL}",
                "Figure {F}: {C}. {N}, {URL}", "Figure {F}: {N}, {URL}", "Fig. {F} {C}: {N}, {URL}",
                "Fig. {F} ({C}), courtesy of {N}", "Abb. {F} {C}: {N}, {URL}", "Abb. {F} {C}: {N}",
                "Foto: {N}", "Bild: {N}, {URL}", "Grafik: {N}", "Crédit photo : {N}", "Foto: {N} / {URL}",
                "Cover photo: {N}", "{C} (photo: {N})", "{C}. Photo © {N}", "Figure {F} {C} by {N}, {URL}",
                "Table {F}: {C}, compiled by {N}", "{F} {C}: {N}, {URL}", "Image {F}: {C} — {N}"]
CAPTION_LEADS = ["Figure {F}: {C}", "Fig. {F} {C}", "Abb. {F} {C}", "Table {F}: {C}", "Photo: {C}",
                 "Image: courtesy of the {c}", "Figure {F}: {C}, {URL}", "Abb. {F} {C}: {URL}", "Source: {URL}",
                 "Illustration: {C}", "{F} {C}", "Map {F}: {C}", "Photo: {C} at dusk", "Quelle: {URL}",
                 "Figure {F} {C} ({c})", "Plate {F}. {C}"]
URL_SHAPES = ["commons.wikimedia.org/wiki/File:{W}.svg", "commons.wikimedia.org/wiki/File:{W}.png",
              "www.flickr.com/photos/{w}/{n}", "example.org/{w}/{n}", "www.{w}.org/images/{n}",
              "archive.org/details/{w}{n}", "github.com/{w}/{w}", "https://{w}.example.com/{n}", "{w}.net/a/{n}"]
MINUTES = [
    "The motion to {VERB} the {LEM} was made by {TS} {NL} and seconded by {TS} {NL}; all in favor.",
    "{TS} {NL} offered a resolution on the {LEM}, and {TS} {NL} seconded it. The vote was unanimous.",
    "{TS} {NL} made the motion; {TS} {NL} gave the second. Approved {SMALL} to {SMALL}.",
    "{TS} {NL} gave the report on the {LEM}. {S}", "{TS} {NL} asked whether {S}", "{S} {TS} {NL} abstained.",
    "{TS} {NL} noted that {S}", "The chair recognized {TS} {NL}, who {VERB}ed the {LEM}.",
    "{ROLE} {N} opened the meeting. {S}", "{ROLE} {NL} said that {S}", "{S} {ROLE} {N} agreed.",
    "Roll call: {TS} {NL}, aye; {TS} {NL}, aye; {TS} {NL}, nay.", "{TS} {NL} thanked {TS} {NL} for the {LEM}.",
    "{ROLE} {N} presided. {S}", "Keynote address ........ {ROLE} {N}", "{LEMC} .......... {N}",
    "{LEMC}: {N}, {SIGROLE}", "{ROLE} {NL} filed a response. {S}", "The court grants the request of {TS} {NL}. {S}",
    "{N}, the petitioner, argues that {S}", "Counsel for {TS} {NL} objected. {S}", "{S} {TS} {NL} disputes this.",
    "{NL} v. {NL}, {SMALL} U.S. {NUM} ({YEAR})", "{NL} v. {STATE}, {NUM} F.2d {NUM} ({YEAR})",
    "{NUPPER}, J.", "{NUPPER}, C.J.", "{N}, J., dissenting.", "Attest: {N}, {SIGROLE}", "Witness: {N}  {N}",
]
FOREIGN_FRAMES = {
    "de": ["{N} schreibt: {s}", "Ansprechpartner: Herr {NL}", "Ansprechpartnerin: Frau {N}", "Sehr geehrte Frau {NL},\n{s}",
           "Sehr geehrter Herr {NL},\n{s}", "Mit freundlichen Grüßen\n{N}", "{s} (nach {N})", "Die Sitzung leitete Frau {NL}.",
           "Herausgegeben von {N} und {N}", "Bearbeitet von {N}", "Nach einem Vorschlag von {N}: {s}",
           "{s} Herr {NL} stimmte zu.", "Protokoll: {N}", "Gemeinsam mit {N} und {N} entstand diese Fassung.",
           "Rückfragen bitte an Herrn Dr. {NL}.", "Laut Dr. {NL} gilt: {s}", "{N} hat {s_low}",
           "Korrekturen stammen von {N}.", "Vortrag von Prof. Dr. {NL}", "Sprechstunde bei Prof. Dr. {NL}: {s}",
           "{s} Dr. {NL} sieht das anders.", "Betreuer: {N}", "Autorin: {N}", "{s}\n{N}"],
    "fr": ["Merci à {N} : {s}", "Madame {NL},\n{s}", "Monsieur {NL},\n{s}", "M. {NL} a déclaré : {s}",
           "Rédigé par {N}", "Avec {N} et {N}", "Cordialement,\n{N}", "Chère Madame {NL},\n{s}", "Selon {N}, {s_low}",
           "Mme {NL} et M. {NL} étaient présents.", "Traduit par {N}", "{s} ({N})", "Contact : {N}"],
    "es": ["Gracias a {N}: {s}", "Estimado Sr. {NL}:\n{s}", "Estimada Sra. {NL}:\n{s}", "Escrito por {N}",
           "Atentamente,\n{N}", "Según {N}, {s_low}", "El señor {NL} y la señora {NL} asistieron.", "{s} ({N})",
           "Con la ayuda de {N} y {N}", "Contacto: {N}", "Don {N} firmó el acta."],
}


def zone_cities(folder="/usr/share/zoneinfo"):
    """World city names from the time zone database (Europe/Vienna ->
    Vienna), sorted."""
    out = set()
    regions = ("Africa", "America", "Asia", "Atlantic", "Australia", "Europe", "Indian", "Pacific")
    for reg in regions:
        d = os.path.join(folder, reg)
        if not os.path.isdir(d):
            continue
        for root, _, files in os.walk(d):
            for f in files:
                name = f.replace("_", " ")
                if name[:1].isupper() and name[1:2].islower() and name.replace(" ", "").replace("-", "").replace(".", "").isalpha():
                    out.add(name)
    return sorted(out)


WORLD_CITIES = zone_cities()


class DocGen:
    """Fills templates; a sample is (text, [(char start, char end)]) with one
    span per person."""

    def __init__(self, rng, pool, heldout, real=None, real_share=0.0):
        self.rng = rng
        self.pool = pool
        self.heldout = heldout
        self.real = real  # RealText of this side, or None: generated text only
        self.real_share = real_share

    # -- O fillers ---------------------------------------------------------
    def num(self):
        r = self.rng
        return str(r.choice([r.randint(1, 99), r.randint(100, 9999), r.randint(1000, 99999)]))

    def amount_number(self):
        r = self.rng
        v = r.choice([r.randint(1, 99), r.randint(100, 9999), r.randint(10000, 250000)])
        cents = r.randint(0, 99)
        return f"{v:,}.{cents:02d}"

    def amount(self):
        r = self.rng
        a = self.amount_number()
        return r.choice([f"${a}", f"$ {a}", f"**{a}**", f"USD {a}", f"${a}", f"{a}",
                         "{} €".format(a.replace(",", "X").replace(".", ",").replace("X", "."))])

    def amount_words(self):
        r = self.rng
        return " ".join(r.choice(NUMBER_WORDS) for _ in range(r.randint(1, 3)))

    def date(self):
        r = self.rng
        y, m, d = r.randint(1950, 2026), r.randint(1, 12), r.randint(1, 28)
        return r.choice([f"{m:02d}/{d:02d}/{y}", f"{m}/{d}/{y % 100:02d}", f"{y}-{m:02d}-{d:02d}",
                         f"{MONTHS[m - 1]} {d}, {y}", f"{d} {MONTHS_SHORT[m - 1]} {y}", f"{d:02d}.{m:02d}.{y}",
                         f"{m:02d}/{d:02d}", f"{MONTHS_SHORT[m - 1].upper()} {d:02d}"])

    def ssn(self):
        r = self.rng
        a, b, c = r.randint(100, 899), r.randint(10, 99), r.randint(1000, 9999)
        return r.choice([f"{a}-{b}-{c}", f"***-**-{c}", f"XXX-XX-{c}", f"{a} {b} {c}", f"{a}{b}{c}"])

    def phone(self):
        r = self.rng
        a, b, c = r.randint(200, 989), r.randint(200, 999), r.randint(0, 9999)
        return r.choice([f"({a}) {b}-{c:04d}", f"{a}-{b}-{c:04d}", f"{a}.{b}.{c:04d}", f"+1 {a} {b} {c:04d}",
                         f"1-800-{b}-{c:04d}"])

    def email(self):
        r = self.rng
        dom = r.choice(EMAIL_DOMAINS)
        if self.heldout or r.random() < 0.4:
            return f"{r.choice(GENERIC_MAILBOXES)}@{dom}"
        loc = self.pool.pick_locale(r)
        f = ascii_fold(self.pool.first_name(r, loc)).lower()
        l = ascii_fold(self.pool.last_name(r, loc)).lower()
        return r.choice([f"{f}.{l}@{dom}", f"{f[:1]}{l}@{dom}", f"{f}{r.randint(1, 99)}@{dom}",
                         f"{l}.{f}@{dom}"])

    def street(self):
        r = self.rng
        n = r.randint(1, 9999)
        roll = r.random()
        if roll < 0.1:
            return r.choice(FOREIGN_STREETS).format(n=r.randint(1, 150))
        if roll < 0.45:
            name = r.choice(PERSON_STREETS)
        elif roll < 0.6 and not self.heldout:
            name = self.pool.last_name(r, self.pool.pick_locale(r))
        else:
            name = r.choice(OTHER_STREETS)
        s = f"{n} {name} {r.choice(STREET_SUFFIXES)}"
        if r.random() < 0.2:
            s += r.choice([f", Apt {r.randint(1, 40)}", f" Apt. {r.randint(1, 9)}{r.choice('ABCD')}",
                           f", Suite {r.randint(100, 999)}", f" #{r.randint(1, 99)}", f", Unit {r.randint(1, 30)}"])
        return s

    def city_line(self):
        r = self.rng
        if r.random() < 0.12:
            return r.choice(FOREIGN_CITIES)
        c, st = r.choice(CITIES)
        return r.choice([f"{c}, {st} {r.randint(10000, 99999)}", f"{c} {st} {r.randint(10000, 99999)}",
                         f"{c}, {st} {r.randint(10000, 99999)}-{r.randint(1000, 9999)}"])

    def fixed_or_surnamed(self, fixed, patterns, fixed_share):
        """One of the fixed names, or a pattern with each {L} a surname of
        the pool; held-out text takes only the fixed names, so that no pool
        name enters it this way."""
        r = self.rng
        if self.heldout or r.random() < fixed_share:
            return r.choice(fixed)
        pat = r.choice(patterns)
        while "{L}" in pat:
            pat = pat.replace("{L}", self.pool.last_name(r, self.pool.pick_locale(r)), 1)
        return pat

    def company(self):
        return self.fixed_or_surnamed(COMPANIES, COMPANY_PATTERNS, 0.6)

    def account(self):
        r = self.rng
        return r.choice([f"****{r.randint(1000, 9999)}", f"{r.randint(10**9, 10**12 - 1)}",
                         f"XXXX-XXXX-{r.randint(1000, 9999)}", f"{r.randint(100, 999)}-{r.randint(100000, 999999)}"])

    # -- persons -----------------------------------------------------------
    def name_parts(self):
        loc = self.pool.pick_locale(self.rng)
        first, last = self.pool.first_name(self.rng, loc), self.pool.last_name(self.rng, loc)
        if self.rng.random() < 0.04:
            # The surnames streets, places and companies are named after are
            # O there, and names beside a first name, an initial or a title.
            last = self.rng.choice(PERSON_STREETS)
        return loc, first, last

    def initial(self, loc):
        ch = self.pool.first_name(self.rng, loc)[:1].upper()
        return ch if ch.isalpha() else "A"

    def full_name(self):
        r = self.rng
        loc, f, l = self.name_parts()
        roll = r.random()
        if roll < 0.38:
            s = f"{f} {l}"
        elif roll < 0.50:
            s = f"{f} {self.initial(loc)}. {l}"
        elif roll < 0.54:
            s = f"{f} {self.initial(loc)} {l}"
        elif roll < 0.62:
            s = f"{f} {self.pool.first_name(r, loc)} {l}"
        elif roll < 0.66:
            s = f"{f} {l}-{self.pool.last_name(r, loc)}"
        elif roll < 0.69:
            s = f"{f[:1]}. {l}"
        elif roll < 0.71:
            s = f"{f} {self.initial(loc)}. {l} {r.choice(SUFFIXES)}"
        elif roll < 0.74:
            s = f"{l}, {f}"
        elif roll < 0.77:
            s = f"{l}, {f} {self.initial(loc)}."
        elif roll < 0.81:
            s = f"{f} {r.choice(PARTICLES)} {l}"
        elif roll < 0.83:
            s = f"{f} O'{l}"
        elif roll < 0.87:
            s = f"{f} {l} {self.pool.last_name(r, loc)}"
        elif roll < 0.89:
            s = f"{f}-{self.pool.first_name(r, loc)} {l}"
        elif roll < 0.91:
            s = f"{f} {self.initial(loc)}.{self.initial(loc)}. {l}"
        else:
            s = f"{f} {l}"
        return self.case(s)

    def case(self, s):
        roll = self.rng.random()
        if roll < 0.12:
            return s.upper()
        if roll < 0.18:
            return s.lower()
        return s

    def fill(self, template):
        """Segments [(text, is_person)] of one template."""
        r = self.rng
        segs = []
        i = 0
        while i < len(template):
            j = template.find("{", i)
            if j < 0:
                segs.append((template[i:], False))
                break
            if j > i:
                segs.append((template[i:j], False))
            k = template.index("}", j)
            key = template[j + 1:k]
            i = k + 1
            person = key in ("N", "NF", "NL", "NFI", "NREV", "NI", "NLOW", "NSIG", "NUPPER")
            if key == "N":
                if r.random() < 0.08:
                    segs.append((r.choice(TITLES) + " ", False))
                val = self.full_name()
            elif key == "NF":
                val = self.case(self.name_parts()[1])
            elif key == "NL":
                loc, _, l = self.name_parts()
                if r.random() < 0.12:
                    l = f"{l}-{self.pool.last_name(r, loc)}"
                val = self.case(l)
            elif key == "NFI":
                loc, f, _ = self.name_parts()
                val = self.case(f"{f} {self.initial(loc)}" if r.random() < 0.7 else f)
            elif key == "NI":
                loc, f, l = self.name_parts()
                val = self.case(f"{f[:1]}. {l}")
            elif key == "NLOW":
                val = self.full_name().lower()
            elif key == "NSIG":
                val = self.sig_name()
            elif key == "NUPPER":
                val = self.full_name().upper()
            elif key == "NREV":
                loc, f, l = self.name_parts()
                val = self.case(r.choice([f"{l}, {f}", f"{l}, {f} {self.initial(loc)}", f"{l}, {f} {self.initial(loc)}.",
                                          f"{l} {f}"]))
            else:
                val = self.o_value(key)
            if person and r.random() < 0.03:
                val = unicodedata.normalize("NFD", val)  # accents as combining marks
            segs.append((val, person))
        return segs

    def o_value(self, key):
        r = self.rng
        if key == "AMT":
            return self.amount()
        if key == "AMTN":
            return self.amount_number()
        if key == "AMTW":
            return self.amount_words()
        if key == "DATE":
            return self.date()
        if key == "SSN":
            return self.ssn()
        if key == "EIN":
            return f"{r.randint(10, 99)}-{r.randint(1000000, 9999999)}"
        if key == "PHONE":
            return self.phone()
        if key == "EMAIL":
            return self.email()
        if key == "ADDR":
            return self.street()
        if key == "CITYLINE":
            return self.city_line()
        if key == "CITY":
            return r.choice(CITIES)[0]
        if key == "ST":
            return r.choice(STATES)
        if key == "ZIP":
            return str(r.randint(10000, 99999))
        if key == "CO":
            return self.company()
        if key == "ACCT":
            return self.account()
        if key == "ACCT4":
            return str(r.randint(1000, 9999))
        if key == "NUM":
            return self.num()
        if key == "NUM8":
            return str(r.randint(10**7, 10**8 - 1))
        if key == "DIGITS":
            return "".join(str(r.randint(0, 9)) for _ in range(20))
        if key == "CONF":
            return "".join(r.choice("ABCDEFGHJKLMNPQRSTUVWXYZ0123456789") for _ in range(r.randint(6, 11)))
        if key == "DL":
            return r.choice("ABCDEFGHJKLMNPRSTW") + str(r.randint(1000000, 99999999))
        if key == "MONTH":
            return r.choice(MONTHS)
        if key == "DAY":
            return str(r.randint(1, 28))
        if key == "YEAR":
            return str(r.randint(1990, 2026))
        if key == "WEEKDAY":
            return r.choice(WEEKDAYS)
        if key == "T":
            return r.choice(TITLES)
        if key == "MI":
            return r.choice("ABCDEFGHJKLMNPRSTW")
        if key == "JOB":
            return r.choice(JOBS)
        if key == "BANK":
            return r.choice(BANKS)
        if key == "MERCH":
            return r.choice(MERCHANTS)
        if key == "DESC":
            return r.choice(DESCRIPTIONS)
        if key == "MEMO":
            return self.fill_plain(r.choice(MEMOS))
        if key == "SUBJ":
            return self.fill_plain(r.choice(SUBJECTS))
        if key == "REL":
            return r.choice(RELATIONS)
        if key == "PSTREET":
            return r.choice(PERSON_STREETS)
        if key == "LSTREET":
            if self.heldout:
                return r.choice(PERSON_STREETS)
            return self.pool.last_name(r, self.pool.pick_locale(r))
        if key == "SUF":
            return r.choice(STREET_SUFFIXES)
        if key == "CAP":
            return self.caption_case(self.caption())
        if key == "CAPU":
            return self.caption().upper()
        if key == "CAPL":
            return self.caption().lower()
        if key == "CAPV":
            return self.caption_value(getattr(self, "last_kind", "NUM"))
        if key == "NCAP":
            return self.caption_case(self.name_caption())
        if key == "NCAPU":
            return self.name_caption().upper()
        if key == "HEAD":
            return r.choice(HEADINGS)
        if key == "PRODUCT":
            return r.choice(PRODUCTS)
        if key == "PLACE":
            return r.choice(PLACES)
        if key == "PPLACE":
            return self.person_named_place()
        if key == "PRON":
            return r.choice(PRONOUNS)
        if key == "SMALL":
            return str(r.randint(2, 30))
        if key == "TS":
            return r.choice(SHORT_TITLES)
        if key == "ROLE":
            return r.choice(ROLE_WORDS)
        if key == "SIGROLE":
            return r.choice(SIG_ROLES)
        if key == "STATE":
            return r.choice(US_STATE_NAMES)
        if key == "LEM":
            return self.lemma()
        if key == "LEMC":
            w = self.lemma()
            return w[:1].upper() + w[1:]
        if key == "VERB":
            return self.lemma("verb")
        raise KeyError(key)

    # -- captions, headings and form blocks -----------------------------------
    def caption_case(self, s):
        roll = self.rng.random()
        if roll < 0.25:
            return s.upper()
        if roll < 0.35:
            return s[:1] + s[1:].lower()
        return s

    def caption(self):
        cap, kind = self.rng.choice(CAPTIONS)
        self.last_kind = kind
        return cap

    def name_caption(self):
        return self.rng.choice(NAME_CAPTIONS)

    def caption_value(self, kind):
        r = self.rng
        if kind == "ROUTING":
            return "".join(str(r.randint(0, 9)) for _ in range(9))
        if kind == "PERIOD":
            return f"{self.date()} - {self.date()}" if r.random() < 0.7 else f"{self.date()} through {self.date()}"
        if kind == "MARITAL":
            return r.choice(MARITAL)
        if kind == "SEX":
            return r.choice(["M", "F", "Male", "Female", "X", "MALE", "FEMALE"])
        if kind == "COUNTRY":
            return r.choice(COUNTRIES)
        if kind == "PCT":
            return f"{r.randint(0, 29)}.{r.randint(0, 99):02d}%"
        if kind == "ACCTTYPE":
            return r.choice(ACCOUNT_TYPES)
        if kind == "IBAN":
            return r.choice(["DE", "FR", "GB", "NL", "ES"]) + "".join(str(r.randint(0, 9)) for _ in range(20))
        if kind == "BIC":
            return "".join(r.choice("ABCDEFGHIJKLMNOPQRSTUVWXYZ") for _ in range(6)) + r.choice(["XX", "2X", "33"])
        if kind == "STATUS":
            return r.choice(STATUSES)
        if kind == "LANG":
            return r.choice(LANGUAGES)
        if kind == "SMALL":
            return str(r.randint(0, 12))
        if kind == "FILING":
            return r.choice(FILING)
        if kind == "CARD":
            return r.choice(["XXXX XXXX XXXX ", "**** **** **** ", "ending in "]) + str(r.randint(1000, 9999))
        if kind == "CARDTYPE":
            return r.choice(CARD_TYPES)
        if kind == "PLAN":
            return r.choice(PLANS)
        if kind == "SUFX":
            return r.choice(SUFFIXES + ["N/A", "-"])
        if kind == "COUNTY":
            return r.choice(COUNTIES)
        if kind == "HEIGHT":
            return f"{r.randint(4, 6)}'{r.randint(0, 11):02d}\""
        if kind == "EYES":
            return r.choice(EYES)
        return self.o_value(kind)

    def person_named_place(self):
        return self.fixed_or_surnamed(PLACES, PERSON_PLACE_PATTERNS, 0.4)

    def form_block(self):
        """Segments of a statement or form dump: caption/value fields, some
        of them persons, laid out one a line, two a line, with the value on
        the next line, or as a table under a header row."""
        r = self.rng
        segs = []
        upper = r.random() < 0.3
        if r.random() < 0.5:
            segs.append((self.rng.choice(HEADINGS), False))
            segs.append(("\n", False))
        layout = r.choice(["lines", "lines", "pairs", "next", "next", "table"])
        if layout == "table":
            cols = r.randint(2, 5)
            caps = []
            name_col = r.randrange(cols) if r.random() < 0.8 else -1
            for c in range(cols):
                if c == name_col:
                    caps.append((r.choice(["Name", "Payee", "Employee", "Customer", "Account Holder",
                                           "Beneficiary", "Member Name", "Description"]), None))
                else:
                    caps.append(r.choice(CAPTIONS))
            sep = r.choice(["  ", " ", "\t", " | ", "   "])
            header = sep.join(c for c, _ in caps)
            segs.append((header.upper() if upper else header, False))
            for _ in range(r.randint(1, 4)):
                segs.append(("\n", False))
                for c, (cap, kind) in enumerate(caps):
                    if c:
                        segs.append((sep, False))
                    if kind is None:
                        if cap == "Description":
                            segs += self.fill(r.choice(["{DESC} {N}", "Zelle to {N}", "{DESC}", "Check {NUM}"]))
                        else:
                            segs.append((self.full_name().upper() if upper else self.full_name(), True))
                    else:
                        segs.append((self.caption_value(kind), False))
            return segs
        n = r.randint(2, 8)
        for i in range(n):
            if r.random() < 0.3:
                cap, kind = self.name_caption(), None
            else:
                cap, kind = r.choice(CAPTIONS)
            cap = cap.upper() if upper else self.caption_case(cap)
            if layout == "next":
                sep = r.choice(["\n", "\n", ":\n", "\n\n", " \n"])
            else:
                sep = r.choice([": ", ": ", ":", " ", "  ", ": ", " - ", "\t", " ....... ", " # "])
            segs.append((cap + sep, False))
            if kind is None:
                val = r.choice([self.full_name, self.full_name, self.full_name, self.reversed_name])()
                segs.append((val.upper() if upper and r.random() < 0.7 else val, True))
            else:
                val = self.caption_value(kind)
                segs.append((val.upper() if upper else val, False))
            if i < n - 1:
                if layout == "pairs" and i % 2 == 0:
                    segs.append((r.choice(["  ", "   ", "\t", "    "]), False))
                else:
                    segs.append((r.choice(["\n", "\n", "\n", "\n\n"]), False))
        return segs

    def reversed_name(self):
        r = self.rng
        loc, f, l = self.name_parts()
        return self.case(r.choice([f"{l}, {f}", f"{l}, {f} {self.initial(loc)}", f"{l}, {f} {self.initial(loc)}.",
                                   f"{l} {f}"]))

    def fill_plain(self, template):
        return "".join(t for t, _ in self.fill(template))

    def snippet(self, with_person):
        r = self.rng
        if r.random() < FORM_BLOCK_FRACTION:
            segs = self.form_block()
        else:
            segs = self.fill(r.choice(PERSON_TEMPLATES if with_person else FILLER_TEMPLATES))
        roll = r.random()
        # Whole lines in capitals (statements, cheques) or in lower case (OCR,
        # hand-typed forms) now and then.
        if roll < 0.12:
            segs = [(s.upper(), p) for s, p in segs]
        elif roll < 0.17:
            segs = [(s.lower(), p) for s, p in segs]
        elif roll < 0.25 and not self.heldout:
            # The engine also runs the model on the page with every ASCII
            # word title-cased; the model must not take each of them for a
            # name.
            segs = [(ascii_titlecase_runs(s), p) for s, p in segs]
        elif roll < 0.31 and not self.heldout:
            # More lower case in training than on the held-out side: a name
            # in lower case beside a caption in lower case has only the words
            # to go by, and the model gives up on those first.
            segs = [(s.lower(), p) for s, p in segs]
        return segs

    # -- real text ---------------------------------------------------------
    # Real sentences alone (negatives), with a name put in place of a person
    # word or pronoun or around them, form-like lines built from real words,
    # and the places of real documents where names stand (court captions,
    # signature blocks, letter openings and closings, tables, lists).

    def real_sentence(self):
        r = self.rng
        s = self.real.sentence(r)
        if s[:1].islower() and r.random() < 0.5:
            s = s[:1].upper() + s[1:]
            if s[-1] not in ".!?:;":
                s += "."
        return s

    def real_sentences(self):
        r = self.rng
        out = [self.real_sentence() for _ in range(r.choice([1, 1, 2, 3]))]
        return [(r.choice([" ", " ", "\n"]).join(out), False)]

    def lemma(self, pos="noun"):
        return self.rng.choice(self.real.lemmas[pos])

    def name_in_sentence(self):
        """A real sentence with a name in it: in place of a pronoun or of
        'the <noun of a person>', or in a frame around the sentence."""
        r = self.rng
        s = self.real_sentence()
        name = self.full_name() if r.random() < 0.75 else self.case(self.name_parts()[r.choice([1, 2])])
        roll = r.random()
        # the title or role word is outside the name
        if roll < 0.08:
            title = r.choice(TITLES)
        elif roll < 0.2:
            title = r.choice(SHORT_TITLES)
            name = self.name_parts()[2]
        elif roll < 0.26:
            title = r.choice(ROLE_WORDS)
        else:
            title = ""
        pre = title + " " if title else ""
        words = s.split(" ")
        spots = []
        for i, w in enumerate(words):
            core = w.rstrip(",.;:")
            if core in REAL_PRONOUNS:
                spots.append((i, i + 1, core in ("his", "their", "His", "Their", "your", "Your")))
            elif i + 1 < len(words) and core.lower() in REAL_DETERMINERS and w == core:
                nxt = words[i + 1].rstrip(",.;:")
                if nxt in self.real.person_noun_set:
                    spots.append((i, i + 2, False))
        if spots and r.random() < 0.7:
            a, b, poss = r.choice(spots)
            tail = words[b - 1][len(words[b - 1].rstrip(",.;:")):]
            before = " ".join(words[:a])
            after = " ".join(words[b:])
            segs = []
            if before:
                segs.append((before + " " + pre, False))
            elif pre:
                segs.append((pre, False))
            segs.append((name, True))
            rest = ("'s" if poss else "") + tail + (" " + after if after else "")
            if rest:
                segs.append((rest, False))
            return segs
        frame = r.choice(REAL_FRAMES)
        low = s[:1].lower() + s[1:] if s[1:2].islower() else s
        body = frame.replace("{s}", low if frame.index("{s}") > 0 else s)
        i = body.index("{n}")
        segs = [(body[:i] + pre, False), (name, True), (body[i + 3:], False)]
        return [x for x in segs if x[0] or x[1]]

    def name_context(self):
        """A name where real documents put one."""
        r = self.rng
        t = r.choice(REAL_NAME_CONTEXTS)
        segs = []
        for k, part in enumerate(t.split("{S}")):
            if k:
                segs.append((self.real_sentence(), False))
            if part:
                segs += self.fill(part)
        return segs

    def caption_phrase(self):
        r = self.rng
        a, b = self.lemma(), self.lemma()
        v = self.lemma("verb")
        adj = self.lemma("adj")
        return r.choice([a, f"{adj} {a}", f"{a} of {b}", f"{a} or {b}", f"{a} and {b}", f"total {a}",
                         f"{a} {b}", f"{v} {a}", f"{a}'s {b}", f"number of {a}s", f"{adj} {a} ({b})",
                         f"name of {a}", f"type of {a}", f"{a} {r.choice(['amount', 'date', 'number', 'code'])}",
                         f"{v} the {a}", f"{a} (see instructions)", f"{a}, if any", f"other {a}"])

    def form_line(self):
        """One line of a printed form: line numbers, leader dots, check
        boxes, parts and instructions, made of real words; no names."""
        r = self.rng
        cap = self.caption_phrase()
        num = r.choice([str(r.randint(1, 40)), f"{r.randint(1, 40)}{r.choice('abcdef')}", r.choice("abcdefgh"),
                        f"{r.randint(1, 9)}{r.choice('abc')}"])
        box = r.choice(FORM_BOXES)
        dots = r.choice([" " + "." * r.randint(3, 40), " " + ". " * r.randint(2, 20), " " + "…" * r.randint(1, 6),
                         " " + "_" * r.randint(3, 30), ""])
        word = self.lemma(r.choice(["noun", "noun", "verb", "adj", "adv"]))
        kind = r.random()
        if kind < 0.18:
            line = f"{num} {cap}{dots} {num}"
        elif kind < 0.3:
            line = " ".join(f"{box} {self.caption_phrase()}" for _ in range(r.randint(1, 4)))
        elif kind < 0.4:
            line = r.choice(FORM_PARTS).format(n=r.choice(ROMAN), l=num, c=cap)
        elif kind < 0.55:
            line = r.choice(FORM_INSTRUCTIONS).format(n=num, c=cap, w=word, m=r.randint(1, 40))
        elif kind < 0.7:
            line = word
        elif kind < 0.8:
            line = f"{cap}{dots}"
        elif kind < 0.85:
            line = self.real_sentence()
        elif kind < 0.9:
            i = r.randrange(len(US_STATE_NAMES))
            places = US_STATE_NAMES[i:i + r.randint(2, 9)]
            sep = r.choice([", ", ", ", "  ", " ", "\n"])
            line = sep.join(places[:-1]) + r.choice([sep, " or ", ", or ", " and "]) + places[-1] if len(places) > 1 \
                else places[0]
            line = r.choice(["{p}", "If you lived in {p}, {c}", "{p}\t{c}", "{c}: {p}"]).format(p=line, c=cap)
        else:
            line = f"{cap}\t{cap}" if r.random() < 0.5 else f"{num} {cap}  {num} {self.caption_phrase()}"
        return line

    def form_lines(self):
        r = self.rng
        lines = []
        for _ in range(r.randint(1, 6)):
            line = self.form_line()
            roll = r.random()
            if roll < 0.35:
                line = line[:1].upper() + line[1:]
            elif roll < 0.6:
                line = ascii_titlecase_runs(line)
            elif roll < 0.75:
                line = line.upper()
            lines.append(line)
        return [(r.choice(["\n", "\n", "  ", "\n\n"]).join(lines), False)]

    # -- lists, tables, signatures, credits ----------------------------------
    # Names where a list, a table row, a signature or a credit line holds
    # them, and next to them lists of places and words that are no names.

    def fig_number(self):
        r = self.rng
        return r.choice([f"{r.randint(0, 9)}.{r.randint(1, 19)}", str(r.randint(1, 40)),
                         f"{r.randint(0, 9)}.{r.randint(1, 19)}{r.choice('abcde')}", f"{r.randint(1, 12)}-{r.randint(1, 9)}"])

    def url(self):
        r = self.rng
        w = self.lemma().replace(" ", "_").replace("'", "")
        return r.choice(URL_SHAPES).format(W=w[:1].upper() + w[1:], w=w.replace("_", "").replace("-", ""),
                                           n=r.randint(100, 999999))

    def caption_words(self):
        """A short caption: English words, now and then German nouns."""
        r = self.rng
        if self.real.de_nouns and r.random() < 0.3:
            words = [r.choice(self.real.de_nouns) for _ in range(r.randint(1, 2))]
            return r.choice([" ".join(words), " und ".join(words), words[0]])
        c = self.caption_phrase()
        return c[:1].upper() + c[1:]

    def place(self, kinds=("state", "state", "city", "city", "country")):
        r = self.rng
        k = r.choice(kinds)
        if k == "state":
            return r.choice(US_STATE_NAMES)
        if k == "city":
            return r.choice(WORLD_CITIES) if r.random() < 0.7 else r.choice(CITIES)[0]
        return r.choice(COUNTRIES)

    def sig_name(self):
        """A name as it is signed: abbreviated first names, initials, suffixes."""
        r = self.rng
        loc, f, l = self.name_parts()
        roll = r.random()
        # old registers write the abbreviation's point as a colon too ("Geo: Read")
        abbr = lambda: r.choice(OLD_ABBREVS).rstrip(".") + (":" if r.random() < 0.25 else ".")
        if roll < 0.3:
            s = f"{abbr()} {l}"
        elif roll < 0.4:
            s = f"{abbr()} {abbr()} {l}"
        elif roll < 0.55:
            s = f"{self.initial(loc)}. {l}"
        elif roll < 0.75:
            s = f"{f} {l} {r.choice(SIG_SUFFIXES)}"
        elif roll < 0.85:
            s = f"{self.initial(loc)}. {self.initial(loc)}. {l}"
        else:
            s = f"{f} {l}"
        return s.upper() if r.random() < 0.08 else s

    def list_name(self):
        """(name, note after it) for a list."""
        r = self.rng
        roll = r.random()
        if roll < 0.6:
            n = self.full_name()
        elif roll < 0.75:
            n = self.sig_name()
        elif roll < 0.85:
            n = self.reversed_name()
        else:
            loc, f, l = self.name_parts()
            n = f"{f} {l}"
        note = " " + r.choice(ROLE_NOTES) if r.random() < 0.12 else ""
        return n, note

    def join_names(self, k, seps=(", ", ", ", "; ", ", ")):
        r = self.rng
        sep = r.choice(seps)
        last = r.choice([sep, sep, " and ", ", and ", " & "])
        segs = []
        for i in range(k):
            if i:
                segs.append((last if i == k - 1 else sep, False))
            n, note = self.list_name()
            segs.append((n, True))
            if note:
                segs.append((note, False))
        return segs

    def templated(self, t):
        segs = []
        for k, part in enumerate(t.split("{S}")):
            if k:
                segs.append((self.real_sentence(), False))
            if part:
                segs += self.fill(part)
        return segs

    def name_list(self):
        r = self.rng
        roll = r.random()
        segs = []
        if roll < 0.17:
            head = r.choice(LIST_HEADINGS)
            segs.append((r.choice([f"{head}: ", f"{head}:\n", f"{head.upper()}: ", f"{head} - ", f"{head}\t"]), False))
            segs += self.join_names(r.randint(2, 7))
            if r.random() < 0.3:
                segs.append((r.choice([".", "", "\n" + self.real_sentence()]), False))
        elif roll < 0.31:
            # names under the place they stand for
            kinds = r.choice([("state",), ("state", "city"), ("country",), ("city",)])
            for g in range(r.randint(1, 4)):
                if g:
                    segs.append((r.choice(["\n", "\n\n", "\n"]), False))
                p = self.place(kinds)
                layout = r.choice(["lines", "lines", "comma", "tabs"])
                if layout == "comma":
                    segs.append((p + r.choice([": ", " - ", ": "]), False))
                    segs += self.join_names(r.randint(1, 5))
                else:
                    segs.append((p + r.choice([":", "", ":", " "]) + "\n", False))
                    sep = "\n" if layout == "lines" else "\t"
                    for i in range(r.randint(1, 6)):
                        if i:
                            segs.append((sep, False))
                        segs.append((self.list_name()[0], True))
        elif roll < 0.39:
            for i in range(r.randint(2, 8)):
                if i:
                    segs.append(("\n", False))
                segs.append((self.list_name()[0], True))
                if r.random() < 0.25:
                    segs.append((r.choice(["\t", ", ", "  ", " - "]) + r.choice(SIG_ROLES), False))
        elif roll < 0.51:
            # a directory table: "Surname, First M." rows with tab columns
            sep = r.choice(["\t", "\t", "  ", " | "])
            if r.random() < 0.6:
                cols = r.choice([["Name", "Title", "Ext.", "Room"], ["Name", "Position", "Phone"],
                                 ["Employee", "Department", "Ext."], ["Member", "Office", "Term ends"],
                                 ["Name", "Role", "Room", "Ext."]])
                segs.append((sep.join(cols) + "\n", False))
            for i in range(r.randint(1, 6)):
                if i:
                    segs.append(("\n", False))
                n = self.reversed_name() if r.random() < 0.7 else self.full_name()
                segs.append((n, True))
                for _ in range(r.randint(1, 3)):
                    segs.append((sep + r.choice([r.choice(SIG_ROLES), r.choice(JOBS), str(r.randint(1000, 9999)),
                                                 str(r.randint(100, 9999)), self.phone(), self.date()]), False))
        elif roll < 0.55:
            sep = r.choice(["; ", "\n", " / "])
            for i in range(r.randint(2, 5)):
                if i:
                    segs.append((sep, False))
                segs.append((self.reversed_name(), True))
        elif roll < 0.68:
            # signature blocks and closings
            form = r.random()
            if form < 0.5:
                segs.append((r.choice(CLOSINGS) + r.choice(["\n", "\n\n", "\n\n\n"]), False))
            if form < 0.8:
                segs.append((self.sig_name(), True))
                segs.append((r.choice([".", "", "", ","]), False))
                if r.random() < 0.4:
                    segs.append((r.choice(["\n", ", ", "\n"]) + r.choice(SIG_ROLES), False))
            else:
                for i in range(r.randint(2, 6)):
                    if i:
                        segs.append((r.choice(["\t", "    ", "\n"]), False))
                    segs.append((self.sig_name(), True))
        elif roll < 0.78:
            t = r.choice(CREDIT_LEADS)
            t = t.replace("{F}", self.fig_number()).replace("{C}", self.caption_words()).replace("{URL}", self.url())
            segs += self.fill(t)
        elif roll < 0.91:
            segs += self.templated(r.choice(MINUTES))
        else:
            if r.random() < 0.5:
                segs.append((self.caption_words() + "\n", False))
            segs.append((self.full_name() if r.random() < 0.8 else self.sig_name(), True))
            if r.random() < 0.5:
                segs.append(("\n" + r.choice([self.date(), self.real_sentence(), r.choice(SIG_ROLES)]), False))
        return segs

    def foreign_name_sentence(self):
        """A German, French or Spanish sentence of the manual pages with a
        name in a frame around it."""
        r = self.rng
        langs = [l for l in FOREIGN_FRAMES if self.real.foreign.get(l)]
        lang = r.choice(langs)
        s = r.choice(self.real.foreign[lang])
        t = r.choice(FOREIGN_FRAMES[lang])
        low = s[:1].lower() + s[1:] if s[1:2].islower() else s
        t = t.replace("{s_low}", low.replace("{", "(").replace("}", ")")).replace("{s}", s.replace("{", "(").replace("}", ")"))
        return self.fill(t)

    def place_list(self):
        """Negatives shaped like the lists above: places, ordinary words,
        captions, foreign sentences."""
        r = self.rng
        roll = r.random()
        if roll < 0.15:
            lines = [self.place() + r.choice([":", "", "", ":"]) for _ in range(r.randint(1, 4))]
            return [(r.choice(["\n", "\n\n"]).join(lines), False)]
        if roll < 0.4:
            kinds = r.choice([("state",), ("city",), ("country",), ("state", "city")])
            ps = [self.place(kinds) for _ in range(r.randint(2, 8))]
            body = ", ".join(ps[:-1]) + r.choice([", ", " and ", ", and ", " or "]) + ps[-1]
            t = r.choice(["{p}", "{p}.", "routes to {p}", "service area: {p}", "Offices: {p}",
                          "{c}: {p}", "Locations\n{p}", "{C} in {p}", "shipped to {p}", "{p} ({c})",
                          "Chapters in {p}", "{P}:\n{p}"])
            t = t.replace("{P}", self.place(("state",))).replace("{C}", self.caption_words())
            return [(t.format(p=body, c=self.lemma()), False)]
        if roll < 0.5:
            head = self.place(("state", "country"))
            lines = [self.place(("city",)) for _ in range(r.randint(1, 6))]
            return [(head + r.choice([":\n", "\n"]) + r.choice(["\n", ", ", "\t"]).join(lines), False)]
        if roll < 0.65:
            ws = [self.lemma(r.choice(["noun", "noun", "adj"])) for _ in range(r.randint(2, 7))]
            if r.random() < 0.6:
                ws = [w[:1].upper() + w[1:] for w in ws]
            sep = r.choice([", ", ", ", "; ", "\n", "\t"])
            body = sep.join(ws)
            if r.random() < 0.5:
                body = r.choice(["Topics", "Agenda", "Items", "Contents", "Materials", "Keywords", "Includes",
                                 "Supplies", "Equipment", "Subjects", "Present"]) + r.choice([": ", ":\n"]) + body
            return [(body, False)]
        if roll < 0.8:
            t = r.choice(CAPTION_LEADS)
            t = t.replace("{F}", self.fig_number()).replace("{C}", self.caption_words()).replace("{URL}", self.url())
            return [(t.replace("{c}", self.lemma()), False)]
        if roll < 0.88 and self.real.de_nouns:
            ws = [r.choice(self.real.de_nouns) for _ in range(r.randint(1, 3))]
            return [(r.choice([" und ", ", ", "\n"]).join(ws), False)]
        langs = [l for l in FOREIGN_FRAMES if self.real.foreign.get(l)]
        if not langs:
            return self.real_sentences()
        lang = r.choice(langs)
        out = [r.choice(self.real.foreign[lang]) for _ in range(r.randint(1, 3))]
        return [(r.choice([" ", "\n"]).join(out), False)]

    def story_surname(self, loc):
        r = self.rng
        last = self.pool.last_name(r, loc)
        if r.random() < 0.3:
            last = f"{last}-{self.pool.last_name(r, loc)}"
        return last

    def surname_story(self):
        """One or two people named in full and then by the surname alone in
        the later sentences, in place of a pronoun or in a frame."""
        r = self.rng
        people = []
        for _ in range(2):
            loc, f, _ = self.name_parts()
            last = self.story_surname(loc)
            mid = r.random()
            full = f"{f} {self.initial(loc)}. {last}" if mid < 0.2 else f"{f} {last}"
            people.append((full, last))
        (f1, l1), (f2, l2) = people

        def role():
            x = r.random()
            if x < 0.25:
                return r.choice(SHORT_TITLES) + " "
            if x < 0.4:
                return r.choice(ROLE_WORDS) + " "
            return ""

        def lower(sentence):
            return sentence[:1].lower() + sentence[1:] if sentence[1:2].islower() else sentence

        def render(t):
            out = []
            i = 0
            while i < len(t):
                j = t.find("{", i)
                if j < 0:
                    out.append((t[i:], False))
                    break
                if j > i:
                    out.append((t[i:j], False))
                k = t.index("}", j)
                key = t[j + 1:k]
                i = k + 1
                if key in ("F", "F2", "L", "L2"):
                    out.append(({"F": f1, "F2": f2, "L": l1, "L2": l2}[key], True))
                elif key == "R":
                    out.append((role(), False))
                elif key == "s":
                    out.append((lower(self.real_sentence()), False))
                elif key == "S":
                    out.append((self.real_sentence(), False))
                elif key == "J":
                    out.append((r.choice(SIG_ROLES).lower(), False))
                elif key == "D":
                    out.append((self.date(), False))
            return out

        def pronoun_line(last):
            words = self.real_sentence().split(" ")
            spots = [i for i, w in enumerate(words) if w.rstrip(",.;:") in REAL_PRONOUNS
                     and w.rstrip(",.;:") not in ("his", "His", "their", "Their", "your", "Your")]
            if not spots:
                return None
            i = r.choice(spots)
            tail = words[i][len(words[i].rstrip(",.;:")):]
            before, after = " ".join(words[:i]), " ".join(words[i + 1:])
            out = [((before + " ") if before else "", False), (role(), False), (last, True)]
            out.append((tail + (" " + after if after else ""), False))
            return out

        segs = render(r.choice(STORY_INTROS))
        for _ in range(r.randint(1, 3)):
            segs.append((r.choice([" ", " ", "\n", "\n\n"]), False))
            line = pronoun_line(r.choice([l1, l1, l2])) if r.random() < 0.35 else None
            segs += line if line else render(r.choice(STORY_LINES))
        return [x for x in segs if x[0]]

    def real_snippet(self, with_person):
        r = self.rng
        roll = r.random()
        if with_person:
            if roll < 0.30:
                segs = self.name_in_sentence()
            elif roll < 0.40:
                segs = self.surname_story()
            elif roll < 0.56:
                segs = self.name_context()
            elif roll < 0.62 and self.real.foreign:
                segs = self.foreign_name_sentence()
            else:
                segs = self.name_list()
        else:
            if roll < 0.48:
                segs = self.real_sentences()
            elif roll < 0.74:
                segs = self.form_lines()
            else:
                segs = self.place_list()
        roll = r.random()
        if roll < 0.08:
            segs = [(s.upper(), p) for s, p in segs]
        elif roll < 0.16:
            segs = [(ascii_titlecase_runs(s), p) for s, p in segs]
        elif roll < 0.19:
            segs = [(s.lower(), p) for s, p in segs]
        return segs

    def sample(self, long, max_chars=None):
        r = self.rng
        segs = []
        # 300 to 900 characters: the runner's windows are 700
        if max_chars:
            target = r.randint(HELDOUT_PAGE_CHARS[0], max_chars - 50)
        else:
            target = r.randint(300, 900) if long else 0
        count = 0
        length = 0
        # Real text in real_share of the texts: alone, or between generated
        # snippets.
        real_mode = None
        if self.real is not None and r.random() < self.real_share:
            real_mode = "alone" if r.random() < 0.5 else "mixed"
        while True:
            with_person = r.random() < 0.72
            if real_mode == "alone" or (real_mode == "mixed" and r.random() < 0.5):
                part = self.real_snippet(with_person)
            else:
                part = self.snippet(with_person)
            if segs:
                segs.append((r.choice(["\n", "\n", "\n\n", "  ", " ", "\n", " \n"]), False))
            segs += part
            length += sum(len(s) for s, _ in part)
            count += 1
            if long:
                if length >= target:
                    break
            elif count >= r.choice([1, 1, 1, 2, 2, 3]):
                break
        text = []
        spans = []
        pos = 0
        for s, person in segs:
            if person and s:
                spans.append((pos, pos + len(s)))
            text.append(s)
            pos += len(s)
        text = "".join(text)
        if long and r.random() < 0.3:
            # A window of the runner may start anywhere; start this one at a
            # character outside the names.
            cut = r.randint(0, max(0, len(text) // 3))
            while any(a < cut < b for a, b in spans):
                cut += 1
            text = text[cut:]
            spans = [(a - cut, b - cut) for a, b in spans if a >= cut]
        if max_chars and len(text) > max_chars:
            # Ends at the last line break that fits, outside the names.
            end = text.rfind("\n", 0, max_chars + 1)
            if end <= 0:
                end = max_chars
            while any(a < end < b for a, b in spans):
                end -= 1
            text = text[:end]
            spans = [(a, b) for a, b in spans if b <= end]
        return text, spans


FOLD = {"ł": "l", "Ł": "L", "ø": "o", "Ø": "O", "đ": "d", "Đ": "D", "ß": "ss", "æ": "ae", "Æ": "AE",
        "œ": "oe", "Œ": "OE", "ı": "i", "þ": "th", "Þ": "Th", "ð": "d", "Ð": "D", "ə": "e", "Ə": "E"}


def ascii_titlecase_runs(s):
    """Each run of ASCII letters with its first letter upper-cased and the
    rest lower-cased, every other character copied (the engine's title-cased
    form of a page)."""
    out = []
    start = True
    for ch in s:
        if ("a" <= ch <= "z") or ("A" <= ch <= "Z"):
            out.append(ch.upper() if start else ch.lower())
            start = False
        else:
            out.append(ch)
            start = True
    return "".join(out)


def ascii_fold(s):
    """The name as an e-mail address spells it: accents off, letters only."""
    out = unicodedata.normalize("NFKD", "".join(FOLD.get(c, c) for c in s))
    out = "".join(c for c in out if c.isascii() and c.isalpha())
    return out or "name"


# ---------------------------------------------------------------------------
# Labels and the model.


def token_labels(offsets, special, spans, ids=None, cont=None):
    """O / B-PER / I-PER per token (IGNORE for the specials), word by word:
    a word (of the pre-tokenizer) is a name word when its first character
    lies in a person span, and then all its pieces are; the first piece of
    the first word of a span is B-PER, every other piece of a name word
    I-PER, every piece of another word O. The runner groups arg-max labels
    (B- opens a group, I- continues it), so a name is never read as a part
    of a word. Without ids and cont (the continuation pieces), each token is
    placed by its own offsets."""
    labels = []
    spans = sorted(spans)
    starts = [a for a, _ in spans]
    seen_in = -1
    for t, ((a, b), sp) in enumerate(zip(offsets, special)):
        if sp:
            labels.append(IGNORE)
            continue
        if cont is not None and ids[t] in cont and labels and labels[-1] != IGNORE:
            labels.append(0 if labels[-1] == 0 else 2)
            continue
        si = bisect.bisect_right(starts, a) - 1
        if si >= 0 and a < spans[si][1]:
            labels.append(1 if seen_in != si else 2)
            seen_in = si
        else:
            labels.append(0)
    return labels


class Classifier(torch.nn.Module):
    """Post-LayerNorm BERT encoder and a per-token linear head. The ONNX graph
    written by build_graph() computes the same function op by op."""

    def __init__(self, vocab_size):
        super().__init__()
        nn = torch.nn
        self.tok = nn.Embedding(vocab_size, HIDDEN)
        self.pos = nn.Embedding(MAX_POSITIONS, HIDDEN)
        self.ln0 = nn.LayerNorm(HIDDEN, eps=LN_EPS)
        self.layers = nn.ModuleList()
        for _ in range(LAYERS):
            self.layers.append(nn.ModuleDict({
                "q": nn.Linear(HIDDEN, HIDDEN), "k": nn.Linear(HIDDEN, HIDDEN),
                "v": nn.Linear(HIDDEN, HIDDEN), "o": nn.Linear(HIDDEN, HIDDEN),
                "ln1": nn.LayerNorm(HIDDEN, eps=LN_EPS),
                "f1": nn.Linear(HIDDEN, FFN), "f2": nn.Linear(FFN, HIDDEN),
                "ln2": nn.LayerNorm(HIDDEN, eps=LN_EPS),
            }))
        self.cls = nn.Linear(HIDDEN, len(LABELS))
        self.drop = nn.Dropout(DROPOUT)
        for m in self.modules():
            if isinstance(m, (nn.Linear, nn.Embedding)):
                nn.init.normal_(m.weight, std=0.05)
            if isinstance(m, nn.Linear):
                nn.init.zeros_(m.bias)

    def forward(self, ids, mask, pos=None):
        b, n = ids.shape
        dh = HIDDEN // HEADS
        if pos is None:
            pos = torch.arange(n).unsqueeze(0).expand(b, n)
        x = self.tok(ids) + self.pos(pos)
        x = self.drop(self.ln0(x))
        bias = ((1.0 - mask.to(torch.float32)) * MASK_BIAS)[:, None, None, :]
        for L in self.layers:
            q = L["q"](x).view(b, n, HEADS, dh).transpose(1, 2)
            k = L["k"](x).view(b, n, HEADS, dh).permute(0, 2, 3, 1)
            v = L["v"](x).view(b, n, HEADS, dh).transpose(1, 2)
            s = torch.matmul(q, k) * (1.0 / math.sqrt(dh)) + bias
            a = torch.softmax(s, dim=-1)
            c = torch.matmul(a, v).transpose(1, 2).reshape(b, n, HIDDEN)
            x = L["ln1"](x + self.drop(L["o"](c)))
            f = L["f2"](torch.nn.functional.gelu(L["f1"](x)))
            x = L["ln2"](x + self.drop(f))
        return self.cls(x)


def make_batches(samples, order, rng):
    """Endless batches of the samples at the indices of order, similar lengths
    together: a shuffled pass cut into runs of 256 sorted by length, each run
    cut into batches under the token budget."""
    order = list(order)
    while True:
        rng.shuffle(order)
        batches = []
        for i in range(0, len(order), 256):
            run = sorted(order[i:i + 256], key=lambda j: (len(samples[j][0]), j))
            cur = []
            for j in run:
                n = len(samples[j][0])
                if cur and (len(cur) + 1) * max(n, len(samples[cur[-1]][0])) > BATCH_TOKENS or len(cur) >= MAX_BATCH:
                    batches.append(cur)
                    cur = []
                cur.append(j)
            if cur:
                batches.append(cur)
        rng.shuffle(batches)
        for bt in batches:
            yield bt


def collate(samples, idx, rng, shift):
    n = max(len(samples[j][0]) for j in idx)
    ids = torch.full((len(idx), n), PAD_ID, dtype=torch.int64)
    mask = torch.zeros((len(idx), n), dtype=torch.int64)
    lab = torch.full((len(idx), n), IGNORE, dtype=torch.int64)
    pos = torch.zeros((len(idx), n), dtype=torch.int64)
    for r, j in enumerate(idx):
        s_ids, s_lab = samples[j]
        ids[r, :len(s_ids)] = torch.tensor(s_ids)
        mask[r, :len(s_ids)] = 1
        lab[r, :len(s_lab)] = torch.tensor(s_lab)
        off = rng.randint(0, MAX_POSITIONS - n) if shift and rng.random() < 0.5 else 0
        pos[r] = torch.arange(off, off + n)
    return ids, mask, lab, pos


def train(samples, vocab_size, rng, steps):
    model = Classifier(vocab_size)
    decay, no_decay = [], []
    for name, p in model.named_parameters():
        (no_decay if p.dim() < 2 else decay).append(p)
    opt = torch.optim.AdamW([{"params": decay, "weight_decay": WEIGHT_DECAY},
                             {"params": no_decay, "weight_decay": 0.0}], lr=LR)

    def lr_at(step):
        if step < WARMUP:
            return (step + 1) / WARMUP
        return max(0.0, 0.5 * (1 + math.cos(math.pi * (step - WARMUP) / max(1, steps - WARMUP))))

    sched = torch.optim.lr_scheduler.LambdaLR(opt, lr_at)
    # A missed name is a leak, a word too many is only over-redaction: the
    # person classes weigh more.
    loss_fn = torch.nn.CrossEntropyLoss(weight=torch.tensor(CLASS_WEIGHTS), ignore_index=IGNORE)
    model.train()
    is_long = [len(ids) > 128 for ids, _ in samples]
    long_batches = make_batches(samples, [i for i, x in enumerate(is_long) if x], rng)
    short_batches = make_batches(samples, [i for i, x in enumerate(is_long) if not x], rng)
    running = 0.0
    for step in range(steps):
        long = rng.random() < LONG_STEP_FRACTION
        ids, mask, lab, pos = collate(samples, next(long_batches if long else short_batches), rng, not long)
        logits = model(ids, mask, pos)
        loss = loss_fn(logits.reshape(-1, len(LABELS)), lab.reshape(-1))
        opt.zero_grad()
        loss.backward()
        torch.nn.utils.clip_grad_norm_(model.parameters(), 1.0)
        opt.step()
        sched.step()
        running += loss.item()
        if (step + 1) % 200 == 0:
            log(f"step {step + 1}/{steps} loss {running / 200:.4f}")
            running = 0.0
    model.eval()
    return model


# ---------------------------------------------------------------------------
# ONNX graph, written node by node from the trained weights.


class GraphBuilder:
    def __init__(self, quantize):
        self.quantize = quantize
        self.nodes = []
        self.inits = []
        self.count = 0
        self.dq_cache = {}

    def name(self, base):
        self.count += 1
        return f"{base}_{self.count}"

    def init(self, name, array):
        self.inits.append(numpy_helper.from_array(np.ascontiguousarray(array), name))
        return name

    def op(self, op_type, inputs, base=None, **attrs):
        out = self.name(base or op_type.lower())
        self.nodes.append(helper.make_node(op_type, inputs, [out], name=out + "_node", **attrs))
        return out

    def op_multi(self, op_type, inputs, n_out, base):
        outs = [self.name(f"{base}_{i}") for i in range(n_out)]
        self.nodes.append(helper.make_node(op_type, inputs, outs, name=outs[0] + "_node"))
        return outs

    def table(self, name, w):
        """An embedding table: float, or int8 rows with one scale per row and
        a DequantizeLinear in front."""
        if not self.quantize:
            return self.init(name, w.astype(np.float32))
        scale = np.abs(w).max(axis=1) / 127.0
        scale = np.where(scale > 0, scale, 1.0).astype(np.float32)
        q = np.clip(np.round(w / scale[:, None]), -127, 127).astype(np.int8)
        self.init(name + "_q", q)
        self.init(name + "_scale", scale)
        self.init(name + "_zp", np.zeros(w.shape[0], dtype=np.int8))
        return self.op("DequantizeLinear", [name + "_q", name + "_scale", name + "_zp"], name, axis=0)

    def linear(self, x, w, b, name):
        """x @ w + b, w of shape [in, out]. Quantized: the activations are
        quantized per call to uint8 (DynamicQuantizeLinear), the weights are
        int8 with one symmetric scale per output column, and the integer
        product is scaled back to float."""
        if not self.quantize:
            y = self.op("MatMul", [x, self.init(name + "_w", w.astype(np.float32))], name)
            return self.op("Add", [y, self.init(name + "_b", b.astype(np.float32))], name)
        if x not in self.dq_cache:
            self.dq_cache[x] = self.op_multi("DynamicQuantizeLinear", [x], 3, "dql")
        xq, xs, xz = self.dq_cache[x]
        scale = np.abs(w).max(axis=0) / 127.0
        scale = np.where(scale > 0, scale, 1.0).astype(np.float32)
        q = np.clip(np.round(w / scale[None, :]), -127, 127).astype(np.int8)
        yi = self.op("MatMulInteger", [xq, self.init(name + "_wq", q), xz], name)
        yf = self.op("Cast", [yi], name, to=TensorProto.FLOAT)
        s = self.op("Mul", [xs, self.init(name + "_wscale", scale)], name)
        y = self.op("Mul", [yf, s], name)
        return self.op("Add", [y, self.init(name + "_b", b.astype(np.float32))], name)

    def layer_norm(self, x, ln, name):
        return self.op("LayerNormalization",
                       [x, self.init(name + "_g", ln["weight"]), self.init(name + "_beta", ln["bias"])],
                       name, axis=-1, epsilon=LN_EPS)


def word_head(g, logits, vocab_size, cont):
    """Logits of each continuation piece replaced by those of its word's
    first piece, as [O, O - 10000, max(B-PER, I-PER)]: word numbers are the
    running count of non-continuation tokens, and a 0/1 matrix of "same
    word, first piece" picks the first piece's row (exact in float)."""
    table = np.zeros(vocab_size, dtype=np.float32)
    table[sorted(cont)] = 1.0
    c = g.op("Gather", [g.init("cont_table", table), "input_ids"], "cont", axis=0)  # [b, n]
    notc = g.op("Sub", [g.init("wh_one", np.array(1.0, dtype=np.float32)), c], "word_start")
    w = g.op("CumSum", [notc, g.init("wh_axis", np.array(1, dtype=np.int64))], "word_no")
    wi = g.op("Unsqueeze", [w, g.init("wh_ax2", np.array([2], dtype=np.int64))], "word_no_i")
    wj = g.op("Unsqueeze", [w, g.init("wh_ax1", np.array([1], dtype=np.int64))], "word_no_j")
    same = g.op("Cast", [g.op("Equal", [wi, wj], "same_word")], "same_word_f", to=TensorProto.FLOAT)
    starts_j = g.op("Unsqueeze", [notc, "wh_ax1"], "word_start_j")
    pick = g.op("Mul", [same, starts_j], "first_piece")  # [b, n, n]
    first = g.op("MatMul", [pick, logits], "first_logits")  # [b, n, 3]
    ax = g.init("wh_ax_last", np.array([2], dtype=np.int64))
    sl = lambda a, b, name: g.op("Slice", [first, g.init(name + "_s", np.array([a], dtype=np.int64)),  # noqa: E731
                                            g.init(name + "_e", np.array([b], dtype=np.int64)), ax], name)
    f_o, f_b, f_i = sl(0, 1, "first_o"), sl(1, 2, "first_b"), sl(2, 3, "first_i")
    f_per = g.op("Max", [f_b, f_i], "first_per")
    f_no_b = g.op("Sub", [f_o, g.init("wh_far", np.array(10000.0, dtype=np.float32))], "no_b")
    cont_row = g.op("Concat", [f_o, f_no_b, f_per], "cont_row", axis=2)
    c3 = g.op("Unsqueeze", [c, "wh_ax2"], "cont3")
    s3 = g.op("Unsqueeze", [notc, "wh_ax2"], "start3")
    return g.op("Add", [g.op("Mul", [c3, cont_row], "cont_part"), g.op("Mul", [s3, logits], "start_part")],
                "word_logits")


def word_head_np(logits, ids, cont):
    """What word_head() computes, for one sequence."""
    if not WORD_HEAD:
        return logits
    out = np.array(logits, dtype=np.float32, copy=True)
    first = None
    for t, i in enumerate(ids):
        if i in cont and first is not None:
            f = out[first]
            out[t] = [f[0], f[0] - 10000.0, max(f[1], f[2])]
        else:
            first = t
    return out


def weights_of(model):
    sd = {k: v.detach().cpu().numpy().astype(np.float32) for k, v in model.state_dict().items()}
    return sd


def build_graph(sd, quantize, cont=()):
    g = GraphBuilder(quantize)
    dh = HIDDEN // HEADS
    tok = g.table("tok_emb", sd["tok.weight"])
    pos = g.table("pos_emb", sd["pos.weight"])
    x = g.op("Gather", [tok, "input_ids"], "tok_gather", axis=0)
    n = g.op("Shape", ["input_ids"], "seq_len", start=1, end=2)
    zero = g.init("zero_1d", np.array([0], dtype=np.int64))
    p = g.op("Slice", [pos, zero, n, zero], "pos_slice")
    x = g.op("Add", [x, p], "emb_sum")
    x = g.layer_norm(x, {"weight": sd["ln0.weight"], "bias": sd["ln0.bias"]}, "ln0")

    # Padded positions (mask 0) get MASK_BIAS added to every score of theirs.
    m = g.op("Cast", ["attention_mask"], "mask_f", to=TensorProto.FLOAT)
    inv = g.op("Sub", [g.init("one", np.array(1.0, dtype=np.float32)), m], "mask_inv")
    bias = g.op("Mul", [inv, g.init("mask_bias", np.array(MASK_BIAS, dtype=np.float32))], "mask_bias")
    bias = g.op("Unsqueeze", [bias, g.init("axes_12", np.array([1, 2], dtype=np.int64))], "mask_bias4")

    heads_shape = g.init("heads_shape", np.array([0, 0, HEADS, dh], dtype=np.int64))
    merge_shape = g.init("merge_shape", np.array([0, 0, HIDDEN], dtype=np.int64))
    att_scale = g.init("att_scale", np.array(1.0 / math.sqrt(dh), dtype=np.float32))
    half = g.init("half", np.array(0.5, dtype=np.float32))
    inv_sqrt2 = g.init("inv_sqrt2", np.array(1.0 / math.sqrt(2.0), dtype=np.float32))
    for i in range(LAYERS):
        pre = f"layers.{i}."
        W = lambda k: sd[pre + k + ".weight"].T  # noqa: E731 -- torch stores [out, in]
        B = lambda k: sd[pre + k + ".bias"]  # noqa: E731
        q = g.linear(x, W("q"), B("q"), f"l{i}_q")
        k = g.linear(x, W("k"), B("k"), f"l{i}_k")
        v = g.linear(x, W("v"), B("v"), f"l{i}_v")
        q = g.op("Transpose", [g.op("Reshape", [q, heads_shape], f"l{i}_qh")], f"l{i}_qt", perm=[0, 2, 1, 3])
        k = g.op("Transpose", [g.op("Reshape", [k, heads_shape], f"l{i}_kh")], f"l{i}_kt", perm=[0, 2, 3, 1])
        v = g.op("Transpose", [g.op("Reshape", [v, heads_shape], f"l{i}_vh")], f"l{i}_vt", perm=[0, 2, 1, 3])
        s = g.op("MatMul", [q, k], f"l{i}_scores")
        s = g.op("Mul", [s, att_scale], f"l{i}_scaled")
        s = g.op("Add", [s, bias], f"l{i}_masked")
        a = g.op("Softmax", [s], f"l{i}_probs", axis=-1)
        c = g.op("MatMul", [a, v], f"l{i}_ctx")
        c = g.op("Transpose", [c], f"l{i}_ctxt", perm=[0, 2, 1, 3])
        c = g.op("Reshape", [c, merge_shape], f"l{i}_ctxm")
        o = g.linear(c, W("o"), B("o"), f"l{i}_o")
        x = g.layer_norm(g.op("Add", [x, o], f"l{i}_res1"),
                         {"weight": sd[pre + "ln1.weight"], "bias": sd[pre + "ln1.bias"]}, f"l{i}_ln1")
        h = g.linear(x, W("f1"), B("f1"), f"l{i}_f1")
        # exact GELU: 0.5 * h * (1 + erf(h / sqrt(2)))
        e = g.op("Erf", [g.op("Mul", [h, inv_sqrt2], f"l{i}_gs")], f"l{i}_erf")
        e = g.op("Add", [e, g.init(f"l{i}_one", np.array(1.0, dtype=np.float32))], f"l{i}_erf1")
        h = g.op("Mul", [g.op("Mul", [h, half], f"l{i}_gh"), e], f"l{i}_gelu")
        f = g.linear(h, W("f2"), B("f2"), f"l{i}_f2")
        x = g.layer_norm(g.op("Add", [x, f], f"l{i}_res2"),
                         {"weight": sd[pre + "ln2.weight"], "bias": sd[pre + "ln2.bias"]}, f"l{i}_ln2")
    logits = g.linear(x, sd["cls.weight"].T, sd["cls.bias"], "cls")
    if WORD_HEAD:
        logits = word_head(g, logits, sd["tok.weight"].shape[0], cont)
    g.nodes.append(helper.make_node("Identity", [logits], ["logits"], name="logits_node"))

    inputs = [helper.make_tensor_value_info("input_ids", TensorProto.INT64, ["batch", "tokens"]),
              helper.make_tensor_value_info("attention_mask", TensorProto.INT64, ["batch", "tokens"])]
    outputs = [helper.make_tensor_value_info("logits", TensorProto.FLOAT, ["batch", "tokens", len(LABELS)])]
    graph = helper.make_graph(g.nodes, "velmora_ner", inputs, outputs, g.inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)],
                              producer_name="velmora-engine build-ner-model", producer_version="1")
    model.ir_version = IR_VERSION
    model.doc_string = "Person-name token classifier (O, B-PER, I-PER) over a cased WordPiece vocabulary."
    onnx.checker.check_model(model)
    return model


# ---------------------------------------------------------------------------
# Checks against the real libraries, through the Node helpers.

EDGE_TEXTS = [
    "Tab\tand\nnew line\r\nand\u00a0no-break\u2003em space",
    "control\x01chars\x7f and \x00 nul and \ufffd replacement",
    "CJK 李小龙 mixed漢字text",
    "Literal [CLS] and [SEP] and [UNK]x [MASK]",
    "Combining: Jose\u0301 Zoe\u0308 and precomposed José",
    "Emoji 🙂 and Cyrillic Иван and Greek Αλέξανδρος",
    "x" * 101 + " " + "y" * 100,
    "¿Qué? ¡Sí! «Guillemets» „Anführung“ – dash — dash … ellipsis",
    "€100 100€ £5 ¥7 §3 ° ± µ",
    "O'Brien, Smith-Jones & D'Angelo; e-mail: anna.muller@example.com",
    "",
    "   ",
    "Name  Amount   Date    Payee\t  x \n  y     z  \u00a0 \u3000  w",
    "  leading and trailing  ",
]


def run_node(args):
    subprocess.run(["node"] + args, check=True)


def check_tokenizer(tok, tok_path, texts, work, binding):
    path_in = os.path.join(work, "tok_texts.json")
    path_out = os.path.join(work, "tok_out.json")
    with open(path_in, "w", encoding="utf-8") as f:
        json.dump(texts, f, ensure_ascii=False)
    run_node([os.path.join(HERE, "ner_model_tokcheck.mjs"), binding, tok_path, path_in, path_out])
    with open(path_out, encoding="utf-8") as f:
        theirs = json.load(f)
    bad = 0
    for text, t in zip(texts, theirs):
        ids, offs, special = tok.encode(text)
        # The Node binding reports offsets in characters (the Rust library
        # itself in bytes); ours are characters too.
        offs_c = [list(o) for o in offs]
        if ids != t["ids"] or offs_c != t["offsets"] or special != t["special"]:
            bad += 1
            if bad <= 5:
                log(f"tokenizer mismatch on {text[:80]!r}:\n  ours   {ids[:40]} {offs_c[:12]} {special[:12]}\n"
                    f"  theirs {t['ids'][:40]} {t['offsets'][:12]} {t['special'][:12]}")
    return bad


def decode_groups(logits, offsets, special):
    """The runner's grouping: arg-max label per token, B- opens a group, an
    I- of the same type continues it; the specials are skipped. A group's
    score is the mean arg-max probability of its tokens. [(start, end,
    score)] of the PER groups."""
    groups = []
    cur = None
    for (a, b), sp, row in zip(offsets, special, logits):
        if sp:
            continue
        best = int(np.argmax(row))
        e = np.exp(row.astype(np.float64) - float(row.max()))
        prob = float(e[best] / e.sum())
        lab = LABELS[best]
        typ = lab[2:] if lab.startswith(("B-", "I-")) else lab
        if cur is not None and cur[0] == typ and not lab.startswith("B-"):
            cur[2] = b
            cur[3].append(prob)
        else:
            if cur is not None:
                groups.append(cur)
            cur = [typ, a, b, [prob]]
    if cur is not None:
        groups.append(cur)
    return [(a, b, sum(probs) / len(probs)) for typ, a, b, probs in groups if typ != "O"]


def decode_spans(logits, offsets, special, min_score=0.0):
    """The PER spans the engine keeps: groups scoring at least min_score."""
    return [(a, b) for a, b, sc in decode_groups(logits, offsets, special) if sc >= min_score]


def sha256_file(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        h.update(f.read())
    return h.hexdigest()


HERE = os.path.dirname(os.path.abspath(__file__))


RELIABILITY_BINS = [(0.55, 0.70), (0.70, 0.80), (0.80, 0.90), (0.90, 0.95), (0.95, 1.01)]


def runner_windows(text, win=WINDOW_CHARS, overlap=WINDOW_OVERLAP):
    """(start, window text) as the runner walks a text read whole."""
    out = []
    n = len(text)
    step = max(win - overlap if overlap < win else 0, 1)
    begin = 0
    while n and begin < n:
        out.append((begin, text[begin:begin + win]))
        if win >= n - begin:
            break
        begin += step
    return out


def form_pages(folder):
    """[(file name, [page text])] of the PDFs in folder, by pdftotext
    -layout; read for the figures only, never for training."""
    out = []
    if not folder or not os.path.isdir(folder):
        return out
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".pdf"):
            continue
        p = subprocess.run(["pdftotext", "-layout", os.path.join(folder, name), "-"], capture_output=True)
        if p.returncode != 0:
            continue
        pages = [pg for pg in p.stdout.decode("utf-8", errors="replace").split("\f") if pg.strip()]
        out.append((name, pages))
    return out


def encode_cut(tok, text):
    ids, offs, special = tok.encode(text)
    if len(ids) > MAX_POSITIONS:
        ids, offs, special = ids[:MAX_POSITIONS - 1] + [SEP_ID], offs[:MAX_POSITIONS - 1] + [(0, 0)], \
            special[:MAX_POSITIONS - 1] + [1]
    return ids, offs, special


def run_ort(models, seqs, work, tag, pad_check=()):
    ort_in = os.path.join(work, f"ort_in_{tag}.json")
    ort_out = os.path.join(work, f"ort_out_{tag}.json")
    with open(ort_in, "w") as f:
        json.dump({"models": models, "opt_level": "layout", "samples": seqs, "pad_check": list(pad_check),
                   "pad_extra": 9}, f)
    run_node([os.path.join(HERE, "ner_model_ortcheck.mjs"), ORT_DIR, ort_in, ort_out])
    with open(ort_out) as f:
        res = json.load(f)
    for k in res:
        res[k]["logits"] = [np.array(l, dtype=np.float32).reshape(len(ids), len(LABELS))
                            for l, ids in zip(res[k]["logits"], seqs)]
    return res


def group_ranges(logits, special):
    """Token index ranges [(first, last + 1)] of the runner's PER groups."""
    out = []
    cur = None
    for t, (sp, row) in enumerate(zip(special, logits)):
        if sp:
            continue
        lab = LABELS[int(np.argmax(row))]
        typ = lab[2:] if lab.startswith(("B-", "I-")) else lab
        if cur is not None and cur[0] == typ and not lab.startswith("B-"):
            cur[2] = t + 1
        else:
            if cur is not None:
                out.append(cur)
            cur = [typ, t, t + 1]
    if cur is not None:
        out.append(cur)
    return [(a, b) for typ, a, b in out if typ != "O"]


def scored_spans(enc, logits, temperature=1.0):
    """Per text: [(char start, char end, score)] of every PER group, the
    logits divided by the temperature first (the arg-max, and so the
    groups, do not change)."""
    out = []
    for (ids, offs, special), lg in zip(enc, logits):
        z = lg.astype(np.float64) / temperature
        z = z - z.max(axis=1, keepdims=True)
        p = np.exp(z)
        p = p.max(axis=1) / p.sum(axis=1)
        out.append([(offs[a][0], offs[b - 1][1], float(p[a:b].mean())) for a, b in group_ranges(lg, special)])
    return out


def span_figures(items, spans_scored, min_score):
    """names, names found, spans kept, spans within a name, missed, extra,
    [(score, within)] of every kept span."""
    names = hit = pred = within = 0
    missed, extra, scored = [], [], []
    for (text, spans, last), got in zip(items, spans_scored):
        got = [g for g in got if g[2] >= min_score]
        for a, b in spans:
            if a >= last:
                continue  # cut off by max_length
            names += 1
            if any(x < b and a < y for x, y, _ in got):
                hit += 1
            else:
                missed.append((text[a:b], text[max(0, a - 30):b + 10]))
        for x, y, sc in got:
            pred += 1
            ok = any(a <= x and y <= b for a, b in spans)
            within += int(ok)
            scored.append((sc, ok))
            if not ok:
                extra.append((text[x:y], text[max(0, x - 30):y + 10], sc))
    return names, hit, pred, within, missed, extra, scored


def cuts_a_word(text, x, y):
    """A span that starts or ends inside a word (letters or digits on both
    sides of its edge)."""
    return (x > 0 and text[x - 1].isalnum() and text[x].isalnum()) or \
        (y < len(text) and text[y - 1].isalnum() and text[y].isalnum())


def reliability(scored):
    rows = []
    for lo, hi in RELIABILITY_BINS:
        sel = [ok for sc, ok in scored if lo <= sc < hi]
        rows.append((lo, min(hi, 1.0), len(sel), sum(sel)))
    return rows


def log_reliability(title, scored):
    log(f"reliability, {title} (span score bin: spans, within a name, precision):")
    for lo, hi, n, k in reliability(scored):
        log(f"  [{lo:.2f}, {hi:.2f}{']' if hi >= 1.0 else ')'}: {n:5d} {k:5d}  {k / max(1, n):.4f}")


def precision_at(scored, floor):
    sel = [ok for sc, ok in scored if sc >= floor]
    return (sum(sel) / len(sel) if sel else 1.0), len(sel)


def token_nll(enc, logits, labels, temperature):
    total, n = 0.0, 0
    for lg, lab in zip(logits, labels):
        lab = np.array(lab)
        keep = lab != IGNORE
        z = lg[keep].astype(np.float64) / temperature
        z = z - z.max(axis=1, keepdims=True)
        lp = z - np.log(np.exp(z).sum(axis=1, keepdims=True))
        total -= float(lp[np.arange(keep.sum()), lab[keep]].sum())
        n += int(keep.sum())
    return total / max(1, n)


def fit_temperature(items, enc, logits, labels, rule="loss"):
    """rule "loss": the temperature with the least token log-loss on the
    calibration texts, raised (if needed) until the spans scoring at least
    CALIBRATION_TARGET there are within a name at least that often.
    rule "target": the least temperature from 1 up that meets that bound,
    so that no more names than the bound asks fall under the score the
    engine trusts a name on by itself (the same CALIBRATION_TARGET); below 1
    the scores would be sharper than the trained model's, and on the blank
    forms more captions reach the engine's minimum."""
    grid = [round(0.5 * 1.04 ** k, 4) for k in range(0, 90)]
    nll = [token_nll(enc, logits, labels, t) for t in grid]
    best = int(np.argmin(nll))
    log(f"calibration: token log-loss {token_nll(enc, logits, labels, 1.0):.4f} at T=1, "
        f"least {nll[best]:.4f} at T={grid[best]}")
    tries = grid[best:] if rule == "loss" else [1.0] + [t for t in grid if t > 1.0]
    for t in tries:
        sc = span_figures(items, scored_spans(enc, logits, t), ENGINE_MIN_SCORE)[6]
        prec, n = precision_at(sc, CALIBRATION_TARGET)
        if prec >= CALIBRATION_TARGET:
            log(f"calibration: T={t}: spans scoring >= {CALIBRATION_TARGET}: {n}, precision {prec:.4f}")
            return t
    log("calibration: no temperature reaches the target; keeping the least log-loss one")
    return grid[best]


ORT_DIR = ""


def measure(tok, models, eval_sets, forms, work, tag, torch_model=None):
    """Figures of the int8 model (and float/int8 agreement) on the sets;
    returns (ok-figures dict, res)."""
    enc = []
    for set_name, items in eval_sets:
        for text, spans in items:
            enc.append((set_name, text, spans) + encode_cut(tok, text))
    form_enc = []
    for fname, pages in forms:
        for pi, page in enumerate(pages):
            for start, wtext in runner_windows(page):
                form_enc.append((fname, pi, start, wtext) + encode_cut(tok, wtext))
    seqs = [e[3] for e in enc] + [e[4] for e in form_enc]
    pad = [i for i in range(0, len(enc), 7) if len(enc[i][3]) + 9 <= MAX_POSITIONS] if "float" in models else []
    res = run_ort(models, seqs, work, tag, pad)
    out = {"sets": {}, "forms": {}}
    if torch_model is not None:
        with torch.no_grad():
            torch_diff = 0.0
            for e, lf in zip(enc, res["float"]["logits"]):
                ids = torch.tensor([e[3]])
                t = word_head_np(torch_model(ids, torch.ones_like(ids))[0].numpy(), e[3], tok.cont)
                torch_diff = max(torch_diff, float(np.abs(t - lf).max()))
        log(f"float ONNX vs torch: max |logit difference| {torch_diff:.2e}")
        out["torch_diff"] = torch_diff
    if "float" in res:
        log(f"padding check (mask 0 behind the text): float {res['float']['pad_max_abs_diff']:.2e}, "
            f"int8 {res['int8']['pad_max_abs_diff']:.2e}")
        out["pad"] = (res["float"]["pad_max_abs_diff"], res["int8"]["pad_max_abs_diff"])
    lq_all = res["int8"]["logits"]
    for set_name, _ in eval_sets:
        idx = [i for i, e in enumerate(enc) if e[0] == set_name]
        items = []
        for i in idx:
            _, text, spans, ids, offs, special = enc[i]
            last = max((b for (a, b), s in zip(offs, special) if not s), default=0)
            items.append((text, spans, last))
        sc = scored_spans([enc[i][3:] for i in idx], [lq_all[i] for i in idx])
        names, hit, pred, within, missed, extra, scored = span_figures(items, sc, ENGINE_MIN_SCORE)
        hit_any = span_figures(items, sc, 0.0)[1]
        agree = total = 0
        if "float" in res:
            for i in idx:
                body = [t for t, s_ in enumerate(enc[i][5]) if not s_]
                agree += int((np.argmax(res["float"]["logits"][i][body], 1) == np.argmax(lq_all[i][body], 1)).sum())
                total += len(body)
        hi_prec, hi_n = precision_at(scored, CALIBRATION_TARGET)
        frags = sum(1 for (text, _, _), got in zip(items, sc) for x, y, v in got
                    if v >= ENGINE_MIN_SCORE and cuts_a_word(text, x, y))
        log(f"{set_name}: {frags} kept span(s) start or end inside a word")
        log(f"{set_name}: int8 at score {ENGINE_MIN_SCORE}: name recall {hit}/{names} "
            f"({hit / max(1, names):.4f}), span precision {within}/{pred} ({within / max(1, pred):.4f}); "
            f"spans >= {CALIBRATION_TARGET}: {hi_n}, precision {hi_prec:.4f}; names under any PER span {hit_any}/{names}"
            + (f"; float/int8 token agreement {agree}/{total} ({100.0 * agree / max(1, total):.2f}%)" if total else ""))
        for name, ctx in missed[:8]:
            log(f"  missed {name!r} in {ctx!r}")
        for name, ctx, s_ in extra[:8]:
            log(f"  extra {name!r} ({s_:.2f}) in {ctx!r}")
        out["sets"][set_name] = {"names": names, "hit": hit, "pred": pred, "within": within, "hit_any": hit_any,
                                 "agree": agree, "total": total, "scored": scored, "hi": (hi_prec, hi_n)}
    # Blank forms: every PER span is false. Spans of overlapping windows are
    # counted once (same page, same characters).
    base = len(enc)
    per_form = {}
    for k, (fname, pi, start, wtext, ids, offs, special) in enumerate(form_enc):
        got = scored_spans([(ids, offs, special)], [lq_all[base + k]])[0]
        d = per_form.setdefault(fname, {"spans": {}, "words": 0, "pages": set()})
        if pi not in d["pages"]:
            d["pages"].add(pi)
            d["words"] += len(forms[[f for f, _ in forms].index(fname)][1][pi].split())
        for a, b, scv in got:
            key = (pi, start + a, start + b)
            if scv >= ENGINE_MIN_SCORE and cuts_a_word(wtext, a, b) and a > 0 and b < len(wtext):
                d.setdefault("frags", set()).add(key)
            if scv >= ENGINE_MIN_SCORE:
                d["spans"][key] = (max(scv, d["spans"].get(key, (0.0, ""))[0]), wtext[a:b])
    tot_spans = tot_words = 0
    for fname, _ in forms:
        d = per_form.get(fname, {"spans": {}, "words": 0})
        n = len(d["spans"])
        hi = sum(1 for v in d["spans"].values() if v[0] >= CALIBRATION_TARGET)
        tot_spans += n
        tot_words += d["words"]
        top = sorted(d["spans"].values(), key=lambda v: -v[0])[:6]
        log(f"blank form {fname}: {len(d.get('frags', ()))} kept span(s) start or end inside a word "
            "(not at a window edge)")
        log(f"blank form {fname}: {n} PER spans at {ENGINE_MIN_SCORE} ({hi} at >= {CALIBRATION_TARGET}) in "
            f"{d['words']} words = {1000.0 * n / max(1, d['words']):.2f} per 1,000 words; top: "
            + ", ".join(f"{w!r} {v:.2f}" for v, w in top))
        out["forms"][fname] = (n, hi, d["words"])
    if forms:
        log(f"blank forms together: {tot_spans} PER spans in {tot_words} words = "
            f"{1000.0 * tot_spans / max(1, tot_words):.2f} per 1,000 words")
    return out, res


def engine_figures(engine_bin, model_dir, folder):
    """PERSON detections of the full engine (labeled-values --detect-full)
    on each PDF of folder with this model folder."""
    if not engine_bin or not os.path.exists(engine_bin) or not os.path.isdir(folder):
        log("engine figures: skipped (no labeled-values binary)")
        return
    env = dict(os.environ, REDACT_NER_MODEL_DIR=model_dir)
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".pdf"):
            continue
        try:
            p = subprocess.run([engine_bin, "--detect-full", os.path.join(folder, name)], capture_output=True,
                               env=env, timeout=600)
        except (OSError, subprocess.TimeoutExpired) as e:
            log(f"engine {name}: {e}")
            continue
        persons, total = [], 0
        for line in p.stdout.decode("utf-8", errors="replace").splitlines():
            try:
                d = json.loads(line)
            except ValueError:
                continue
            total += 1
            if "PERSON" in json.dumps(d):
                persons.append(d.get("text") or d.get("value") or "")
        err = p.stderr.decode("utf-8", errors="replace").strip().splitlines()
        log(f"engine {name}: {len(persons)} PERSON detections of {total} (exit {p.returncode}): "
            + ", ".join(repr(x) for x in persons[:8]) + (f" [{err[-1][:160]}]" if p.returncode and err else ""))


def real_heldout(hgen, n):
    """Real held-out texts: held-out real sentences with and without a
    held-out name, name contexts and form-like lines."""
    r = hgen.rng
    out = []
    while len(out) < n:
        roll = r.random()
        if roll < 0.4:
            segs = hgen.name_in_sentence()
        elif roll < 0.55:
            segs = hgen.name_context()
        elif roll < 0.63:
            segs = hgen.name_list()
        elif roll < 0.82:
            segs = hgen.real_sentences()
        elif roll < 0.92:
            segs = hgen.form_lines()
        else:
            segs = hgen.place_list()
        roll = r.random()
        if roll < 0.08:
            segs = [(s.upper(), p) for s, p in segs]
        elif roll < 0.16:
            segs = [(ascii_titlecase_runs(s), p) for s, p in segs]
        text, spans, pos = [], [], 0
        for s, person in segs:
            if person and s:
                spans.append((pos, pos + len(s)))
            text.append(s)
            pos += len(s)
        out.append(("".join(text), spans))
    return out


def main():
    global LAYERS, LR, CLASS_WEIGHTS, ORT_DIR, REAL_SHARE, LAYOUT_TOKENS
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--names", required=True, help="JSON of faker names (ner_model_names.mjs)")
    ap.add_argument("--out", required=True, help="model folder to write")
    ap.add_argument("--work", required=True, help="scratch folder (float model, check files)")
    ap.add_argument("--tokenizers-binding", required=True, help="tokenizers .node binding")
    ap.add_argument("--ort-dir", required=True, help="folder whose node_modules has onnxruntime-node")
    ap.add_argument("--name-lists", default="", help="folder with first-names.txt and last-names.txt")
    ap.add_argument("--forms", default="", help="folder of blank forms (PDF) for the figures only")
    ap.add_argument("--engine-bin", default="", help="labeled-values binary for the engine figures")
    ap.add_argument("--measure", default="", help="only measure this model folder (no training)")
    ap.add_argument("--steps", type=int, default=TRAIN_STEPS)
    ap.add_argument("--n-train", type=int, default=N_TRAIN, help="training texts")
    ap.add_argument("--threads", type=int, default=1, help="torch threads (read before torch loads)")
    # For trying other shapes and schedules; the defaults make the committed model.
    ap.add_argument("--layers", type=int, default=LAYERS, help="encoder layers")
    ap.add_argument("--lr", type=float, default=LR, help="peak learning rate")
    ap.add_argument("--person-weight", type=float, default=CLASS_WEIGHTS[1],
                    help="loss weight of B-PER and I-PER (O weighs 1)")
    ap.add_argument("--real-share", type=float, default=REAL_SHARE, help="share of training texts with real text")
    ap.add_argument("--temperature-rule", choices=("loss", "target"), default="target",
                    help="calibration: least log-loss, or the least temperature from 1 that meets the target")
    ap.add_argument("--gap-token", action=argparse.BooleanOptionalAction, default=True,
                    help="two spaces are a layout token of their own (id 7), as line breaks and tabs are")
    ap.add_argument("--train-seed", type=int, default=0,
                    help="added to the seeds of the weights and of the batch order (the text stays)")
    args = ap.parse_args()
    LAYERS, LR = args.layers, args.lr
    CLASS_WEIGHTS = [1.0, args.person_weight, args.person_weight]
    ORT_DIR = args.ort_dir
    REAL_SHARE = args.real_share
    if args.gap_token:
        LAYOUT_TOKENS = LAYOUT_TOKENS + [GAP_TOKEN]

    random.seed(SEED)
    np.random.seed(SEED)
    torch.manual_seed(SEED + args.train_seed)
    torch.set_num_threads(THREADS)
    torch.use_deterministic_algorithms(True)
    os.makedirs(args.out, exist_ok=True)
    os.makedirs(args.work, exist_ok=True)

    train_pool, held_pool, held_names = build_pools(args.names, args.name_lists, template_words(),
                                                       random.Random(SEED))
    known = set()
    for pool in (train_pool, held_pool):
        for n in pool.all_first + pool.all_last:
            known.update(name_words(n))
    first_common = set()
    for pool in (train_pool, held_pool):
        for loc in ("en", "us_lists"):
            for n in pool.first.get(loc, []):
                first_common.update(name_words(n))
    real_train, real_held, _ = load_real_text(known, first_common)

    gen = DocGen(random.Random(SEED + 1), train_pool, heldout=False, real=real_train, real_share=REAL_SHARE)
    train_texts = [gen.sample(long=(i % 10 < LONG_FRACTION * 10)) for i in range(args.n_train)]

    # A held-out name must not occur in the training text in any form, not
    # even by chance (a confirmation code "63ALF5" spells Alf): such names
    # are dropped from the held-out side before its text is made.
    train_words = set()
    for text, _ in train_texts:
        train_words.update(name_words(text))
    dropped = held_pool.drop(lambda n: bool(set(name_words(n)) & train_words))
    held_names = {n for n in held_names if not set(name_words(n)) & train_words}
    log(f"held-out names: {len(held_names)} ({dropped} dropped as they occur in the training text)")
    hgen = DocGen(random.Random(SEED + 2), held_pool, heldout=True)
    heldout = []
    while len(heldout) < N_HELDOUT:
        text, spans = hgen.sample(long=False)
        if spans:
            heldout.append((text, spans))
    held_long = [hgen.sample(long=True) for _ in range(40)]
    held_pages = []
    while len(held_pages) < N_HELDOUT_PAGES:
        text, spans = hgen.sample(long=True, max_chars=HELDOUT_PAGE_CHARS[1])
        if spans:
            held_pages.append((text, spans))
    rgen = DocGen(random.Random(SEED + 5), held_pool, heldout=True, real=real_held)
    real_items = real_heldout(rgen, REAL_CAL_TEXTS + REAL_TEST_TEXTS)
    real_cal, real_test = real_items[0::2], real_items[1::2]
    # Training and held-out names are disjoint: no word of a held-out name
    # (other than the particles and suffixes of the templates) occurs in the
    # training text.
    reserved = template_words()
    shared = set()
    for text, spans in heldout + held_long + held_pages + real_items:
        for a, b in spans:
            shared.update(w for w in name_words(text[a:b]) if w in train_words and w not in reserved)
    if shared:
        raise SystemExit(f"held-out names occur in the training text: {sorted(shared)[:20]}")
    log(f"held-out: {len(heldout)} texts, {len(held_pages)} pages, real {len(real_cal)} calibration and "
        f"{len(real_test)} test texts ({sum(len(s) for _, s in real_test)} names); "
        f"no held-out name word in the training text")
    forms = form_pages(args.forms)
    eval_sets = [("held-out", heldout), ("held-out pages", held_pages), ("held-out long", held_long),
                 ("real held-out", real_test), ("training", train_texts[:400])]

    if args.measure:
        with open(os.path.join(args.measure, "tokenizer.json"), encoding="utf-8") as f:
            tok = WordPieceTokenizer(json.load(f)["model"]["vocab"])
        with open(os.path.join(args.measure, "ner_model.json"), encoding="utf-8") as f:
            mfile = json.load(f)["model_file"]
        fig, _ = measure(tok, {"int8": os.path.join(args.measure, mfile)}, eval_sets, forms, args.work, "measure")
        log_reliability("real held-out", fig["sets"]["real held-out"]["scored"])
        log_reliability("held-out sets", fig["sets"]["held-out"]["scored"] + fig["sets"]["held-out pages"]["scored"])
        engine_figures(args.engine_bin, args.measure, args.forms)
        return

    vocab = build_vocab([t for t, _ in train_texts])
    tok = WordPieceTokenizer(vocab)
    tok_path = os.path.join(args.out, "tokenizer.json")
    with open(tok_path, "w", encoding="utf-8") as f:
        json.dump(tokenizer_json(vocab), f, ensure_ascii=False, indent=1)
        f.write("\n")
    log(f"vocabulary: {len(vocab)} pieces")

    # The library decides: every held-out text, every training text and the
    # awkward cases above must tokenize identically.
    check_texts = [t for t, _ in heldout] + [t for t, _ in held_long] + [t for t, _ in train_texts[:TOK_CHECK_TRAIN]] \
        + [t for t, _ in held_pages] + [t for t, _ in real_items] + EDGE_TEXTS
    bad = check_tokenizer(tok, tok_path, check_texts, args.work, args.tokenizers_binding)
    log(f"tokenizer check: {len(check_texts) - bad}/{len(check_texts)} texts identical to the library")
    if bad:
        raise SystemExit("tokenizer differs from the library")

    samples = []
    n_unk = n_tok = n_word_fix = 0
    for text, spans in train_texts:
        ids, offs, special = tok.encode(text)
        labels = token_labels(offs, special, spans, ids, tok.cont)
        n_word_fix += sum(1 for x, y in zip(labels, token_labels(offs, special, spans)) if x != y)
        if len(ids) > MAX_POSITIONS:
            ids = ids[:MAX_POSITIONS - 1] + [SEP_ID]
            labels = labels[:MAX_POSITIONS - 1] + [IGNORE]
        n_unk += ids.count(UNK_ID)
        n_tok += len(ids)
        samples.append((ids, labels))
    log(f"training: {len(samples)} texts, {n_tok} tokens, {n_unk} [UNK]; "
        f"{n_word_fix} tokens labelled by their word rather than by their own offsets")

    model = train(samples, len(vocab), random.Random(SEED + 3 + args.train_seed), args.steps)
    sd = weights_of(model)
    torch.save(model.state_dict(), os.path.join(args.work, "model.pt"))
    float_path = os.path.join(args.work, "velmora_ner.float.onnx")
    int8_path = os.path.join(args.out, "velmora_ner.int8.onnx")

    # Temperature: fitted on the real calibration texts with the int8 graph
    # as trained, then folded into the head (weights and bias divided by it),
    # so the graph's inputs, outputs and labels stay as they were.
    raw_path = os.path.join(args.work, "velmora_ner.uncalibrated.int8.onnx")
    with open(raw_path, "wb") as f:
        f.write(build_graph(sd, True, tok.cont).SerializeToString())
    cal_enc = [encode_cut(tok, t) for t, _ in real_cal]
    cal_lab = [token_labels(o, s_, sp, i, tok.cont) for (i, o, s_), (_, sp) in zip(cal_enc, real_cal)]
    cal_res = run_ort({"int8": raw_path}, [e[0] for e in cal_enc], args.work, "cal")
    cal_items = []
    for (text, spans), (ids, offs, special) in zip(real_cal, cal_enc):
        cal_items.append((text, spans, max((b for (a, b), s_ in zip(offs, special) if not s_), default=0)))
    log_reliability("real calibration texts, T=1", span_figures(
        cal_items, scored_spans(cal_enc, cal_res["int8"]["logits"]), ENGINE_MIN_SCORE)[6])
    temperature = fit_temperature(cal_items, cal_enc, cal_res["int8"]["logits"], cal_lab, args.temperature_rule)
    log(f"temperature {temperature}: folded into the head")
    log_reliability(f"real calibration texts, T={temperature}", span_figures(
        cal_items, scored_spans(cal_enc, cal_res["int8"]["logits"], temperature), ENGINE_MIN_SCORE)[6])
    sd["cls.weight"] = (sd["cls.weight"] / temperature).astype(np.float32)
    sd["cls.bias"] = (sd["cls.bias"] / temperature).astype(np.float32)
    with torch.no_grad():
        model.cls.weight.copy_(torch.from_numpy(sd["cls.weight"]))
        model.cls.bias.copy_(torch.from_numpy(sd["cls.bias"]))

    for path, quant in ((float_path, False), (int8_path, True)):
        m = build_graph(sd, quant, tok.cont)
        with open(path, "wb") as f:
            f.write(m.SerializeToString())
    ops = sorted({n.op_type for n in onnx.load(int8_path).graph.node})
    log(f"int8 graph ops: {' '.join(ops)}")

    fig, _ = measure(tok, {"float": float_path, "int8": int8_path}, eval_sets, forms, args.work, "check", model)
    log_reliability("real held-out (test half)", fig["sets"]["real held-out"]["scored"])
    log_reliability("held-out sets", fig["sets"]["held-out"]["scored"] + fig["sets"]["held-out pages"]["scored"])

    ok = True
    totals = {k: fig["sets"]["held-out"][k] + fig["sets"]["held-out pages"][k] for k in ("names", "hit", "pred", "within")}
    recall = totals["hit"] / max(1, totals["names"])
    precision = totals["within"] / max(1, totals["pred"])
    pages = fig["sets"]["held-out pages"]
    page_recall = pages["hit"] / max(1, pages["names"])
    log(f"held-out sets (heldout.jsonl + heldout_pages.jsonl): name recall {totals['hit']}/{totals['names']} "
        f"= {recall:.4f}, span precision {totals['within']}/{totals['pred']} = {precision:.4f}; "
        f"page-like recall {page_recall:.4f} (required: recall {MIN_RECALL} on both and on the pages, "
        f"span precision {MIN_SPAN_PRECISION})")
    if recall < MIN_RECALL or page_recall < MIN_RECALL or precision < MIN_SPAN_PRECISION:
        ok = False
    # The C++ tests read each file on its own: recall and span precision on
    # each, and (heldout.jsonl) nearly every name under some PER span.
    for set_name in ("held-out", "held-out pages"):
        f_ = fig["sets"][set_name]
        r_, p_ = f_["hit"] / max(1, f_["names"]), f_["within"] / max(1, f_["pred"])
        if r_ < MIN_RECALL:
            log(f"{set_name}: recall {r_:.4f} short of {MIN_RECALL}")
            ok = False
        if p_ < TEST_MIN_SPAN_PRECISION:
            log(f"WARNING {set_name}: span precision {p_:.4f} under the {TEST_MIN_SPAN_PRECISION} the C++ held-out "
                f"test asks of this file")
    if fig["sets"]["held-out"]["hit_any"] < TEST_MIN_UNDER_ANY * fig["sets"]["held-out"]["names"]:
        log(f"WARNING held-out: fewer than {TEST_MIN_UNDER_ANY:.1%} of the names under some PER span "
            "(the C++ test's bound)")

    with open(os.path.join(args.out, "heldout.jsonl"), "w", encoding="utf-8") as f:
        for text, spans in heldout:
            b = char_to_byte_table(text)
            f.write(json.dumps({"text": text, "names": [[b[x], b[y]] for x, y in spans]}, ensure_ascii=False) + "\n")
    with open(os.path.join(args.out, "heldout_pages.jsonl"), "w", encoding="utf-8") as f:
        for text, spans in held_pages:
            b = char_to_byte_table(text)
            f.write(json.dumps({"text": text, "names": [[b[x], b[y]] for x, y in spans]}, ensure_ascii=False) + "\n")
    manifest = {
        "id2label": {str(i): l for i, l in enumerate(LABELS)},
        "chunk": {"win": WINDOW_CHARS, "overlap": WINDOW_OVERLAP},
        "max_length": MAX_POSITIONS,
        "model_file": os.path.basename(int8_path),
        "tokenizer_file": "tokenizer.json",
        "model_sha256": sha256_file(int8_path),
    }
    with open(os.path.join(args.out, "ner_model.json"), "w", encoding="utf-8") as f:
        json.dump(manifest, f, indent=2)
        f.write("\n")
    for name in ("ner_model.json", "tokenizer.json", "velmora_ner.int8.onnx", "heldout.jsonl", "heldout_pages.jsonl"):
        p = os.path.join(args.out, name)
        log(f"{name}: {os.path.getsize(p)} bytes, sha256 {sha256_file(p)}")
    log(f"float model: {os.path.getsize(float_path)} bytes (not kept)")
    engine_figures(args.engine_bin, args.out, args.forms)
    log("done")
    if not ok:
        raise SystemExit("the int8 model falls short on the held-out sets")


if __name__ == "__main__":
    main()
