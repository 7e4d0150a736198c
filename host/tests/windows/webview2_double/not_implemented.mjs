// Writes NotImplemented<I> for each named WebView2 interface: every slot of I and of its bases
// (IUnknown aside), read from the restored SDK header itself, so the double's vtables are the
// header's whatever its version. A slot the double does not override is a fault naming it (the
// Hub called what the double cannot answer as the runtime would), and answers E_NOTIMPL.
// Usage: node not_implemented.mjs WebView2.h OUT.h INTERFACE...
import { readFileSync, writeFileSync } from 'node:fs';

const [header, out, ...wanted] = process.argv.slice(2);
const text = readFileSync(header, 'utf8').replace(/\r/g, '');
const interfaces = new Map();
const declaration = /^ {4}(\w+) : public (\w+)\s*\{\s*public:\n([\s\S]*?)\n {4}\};/gm;
for (const [, name, base, body] of text.matchAll(declaration)) {
  const methods = [];
  const method = /virtual\s+(?:\/\*[^*]*\*\/\s*)?HRESULT STDMETHODCALLTYPE (\w+)\(([\s\S]*?)\) = 0;/g;
  for (const [, methodName, parameters] of body.matchAll(method)) {
    const cleaned = parameters.replace(/\/\*[\s\S]*?\*\//g, '').replace(/\s+/g, ' ').trim();
    methods.push(
      `  HRESULT STDMETHODCALLTYPE ${methodName}(${cleaned}) override { return not_implemented("${name}::${methodName}"); }`,
    );
  }
  interfaces.set(name, { base, methods });
}

let result = '// Made at build time by not_implemented.mjs from the SDK header.\n#pragma once\n\n';
result += '#include "shell/windows/webview2.h"\n\nnamespace wv2double {\n\n// A "not_implemented" fault naming the method, then E_NOTIMPL (session.cpp).\nHRESULT not_implemented(const char* method);\n\ntemplate <class I>\nclass NotImplemented;\n';
for (const name of wanted) {
  const chain = [];
  for (let at = name; at !== 'IUnknown'; at = interfaces.get(at).base) {
    if (!interfaces.has(at)) throw new Error(`${at} is not in ${header}`);
    chain.unshift(...interfaces.get(at).methods);
  }
  result += `\ntemplate <>\nclass NotImplemented<${name}> : public ${name} {\n public:\n${chain.join('\n')}\n};\n`;
}
writeFileSync(out, result + '\n}  // namespace wv2double\n');
