// Writes the person-name lists of every faker locale as one JSON object,
// {"<locale>": {"first": [...], "last": [...]}}; script filtering and the
// training/held-out split are left to build_ner_model.py.
// Usage: node ner_model_names.mjs <unpacked faker package dir> <out.json>
import { writeFileSync } from 'node:fs';
import { pathToFileURL } from 'node:url';
import { join } from 'node:path';

const [pkgDir, outPath] = process.argv.slice(2);
const faker = await import(pathToFileURL(join(pkgDir, 'dist', 'index.js')).href);

// The lists are nested by sex ({female, male, generic}) in most locales and
// flat arrays in a few; every string leaf is a name.
function leaves(value, into) {
  if (typeof value === 'string') into.push(value);
  else if (Array.isArray(value)) value.forEach((v) => leaves(v, into));
  else if (value && typeof value === 'object')
    Object.keys(value).sort().forEach((k) => leaves(value[k], into));
  return into;
}

const out = {};
for (const locale of Object.keys(faker.allLocales).sort()) {
  const person = faker.allLocales[locale].person;
  if (!person) continue;
  const first = leaves(person.first_name, []);
  const last = leaves(person.last_name, []);
  if (first.length || last.length) out[locale] = { first, last };
}
writeFileSync(outPath, JSON.stringify(out));
