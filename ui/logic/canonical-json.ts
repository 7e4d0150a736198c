// The canonical JSON text that release manifests are signed over (RFC 8785, JSON
// Canonicalization Scheme). Working on parsed values makes the received spacing, member
// order and number notation irrelevant.

const SHORT_ESCAPES: Record<string, string> = {
  '"': '\\"',
  '\\': '\\\\',
  '\b': '\\b',
  '\t': '\\t',
  '\n': '\\n',
  '\f': '\\f',
  '\r': '\\r',
};

// Only the quotation mark, the backslash and controls below U+0020 are escaped; everything
// else, non-ASCII included, is written as it stands.
// eslint-disable-next-line no-control-regex -- control characters are exactly what this matches
const NEEDS_ESCAPE = /["\\\u0000-\u001f]/g;

function canonicalString(text: string): string {
  const body = text.replace(
    NEEDS_ESCAPE,
    (char) => SHORT_ESCAPES[char] ?? `\\u${char.charCodeAt(0).toString(16).padStart(4, '0')}`,
  );
  return `"${body}"`;
}

function canonicalNumber(value: number): string {
  if (!Number.isFinite(value)) throw new TypeError(`${value} has no JSON form`);
  // JavaScript's own number-to-text is the shortest round-trip form the scheme defines.
  return String(value);
}

export function canonicalJson(value: unknown): string {
  if (value === null) return 'null';
  switch (typeof value) {
    case 'boolean':
      return value ? 'true' : 'false';
    case 'number':
      return canonicalNumber(value);
    case 'string':
      return canonicalString(value);
    case 'object':
      break;
    default:
      throw new TypeError(`a ${typeof value} has no JSON form`);
  }
  if (Array.isArray(value)) return `[${value.map((item: unknown) => canonicalJson(item)).join(',')}]`;
  const record = value as Record<string, unknown>;
  // The default sort compares UTF-16 code units, which is the order the scheme asks for.
  const members = Object.keys(record)
    .filter((name) => record[name] !== undefined)
    .sort()
    .map((name) => `${canonicalString(name)}:${canonicalJson(record[name])}`);
  return `{${members.join(',')}}`;
}
