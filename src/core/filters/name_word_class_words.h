// The word lists of the word-class vetoes for person candidates, as written: the function and
// instruction words of running prose, the language names of interpreter notices and the words
// that make a page's text about languages. prose_words.h and language_reference.h decide.
#pragma once

#include <iterator>
#include <string_view>

namespace velmora::core::prose_words {

// Lower case. Runs of one letter are never looked up, so "a" has no effect.
inline constexpr std::string_view kProseWords[] = {
    "the",     "an",    "a",       "and",      "or",       "but",    "nor",    "so",     "yet",
    "of",      "in",    "on",      "at",       "to",       "for",    "with",   "from",   "by",
    "into",    "onto",  "about",   "through",  "after",    "before", "during", "until",  "since",
    "you",     "your",  "yours",   "we",       "our",      "us",     "they",   "them",   "their",
    "he",      "she",   "his",     "her",      "its",      "this",   "that",   "these",  "those",
    "who",     "whom",  "whose",   "which",    "where",    "when",   "while",  "why",    "how",
    "is",      "are",   "was",     "were",     "be",       "been",   "being",  "am",     "have",
    "has",     "had",   "do",      "does",     "did",      "done",   "can",    "could",  "will",
    "would",   "shall", "should",  "may",      "might",    "must",   "ought",  "enter",  "leave",
    "see",     "use",   "make",    "get",      "give",     "go",     "come",   "take",   "find",
    "know",    "think", "include", "includes", "complete", "select", "mark",   "list",   "lists",
    "show",    "all",   "any",     "some",     "many",     "more",   "most",   "much",   "other",
    "another", "such",  "same",    "only",     "not",      "no",     "none",   "than",   "as",
    "if",      "then",  "even",    "very",     "too",      "also",   "both",   "either", "neither",
    "blank",   "live",  "lived",   "lives",    "living"};
static_assert(std::size(kProseWords) == 131);

}  // namespace velmora::core::prose_words

namespace velmora::core::language_reference {

// Lower case.
inline constexpr std::string_view kLanguageNames[] = {
    "spanish",  "chinese",     "mandarin", "cantonese", "vietnamese", "tagalog",    "filipino",
    "korean",   "russian",     "arabic",   "french",    "haitian",    "creole",     "portuguese",
    "polish",   "italian",     "german",   "japanese",  "hindi",      "gujarati",   "bengali",
    "punjabi",  "urdu",        "farsi",    "persian",   "dari",       "pashto",     "hmong",
    "khmer",    "cambodian",   "laotian",  "lao",       "thai",       "armenian",   "navajo",
    "samoan",   "tongan",      "chamorro", "ilocano",   "nepali",     "burmese",    "somali",
    "amharic",  "oromo",       "tigrinya", "yiddish",   "ukrainian",  "romanian",   "greek",
    "albanian", "bosnian",     "serbian",  "croatian",  "turkish",    "dutch",      "swahili",
    "english",  "marshallese", "karen",    "rohingya",  "mongolian",  "indonesian", "malay",
    "telugu",   "tamil",       "marathi",  "kannada",   "malayalam"};
static_assert(std::size(kLanguageNames) == 68);

// Looked for as substrings of the ASCII-lower-cased window.
inline constexpr std::string_view kLanguageContextKeywords[] = {
    "language",  "interpreter",    "interpretation", "translation",
    "translate", "multi-language", "multilanguage",  "espanol"};
static_assert(std::size(kLanguageContextKeywords) == 8);

}  // namespace velmora::core::language_reference
