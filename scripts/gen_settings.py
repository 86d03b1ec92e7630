#!/usr/bin/env python3
"""Turns the build settings file (JSON) into a C++ header of constants.

Each top-level member becomes constants in namespace Vx::Settings:
  string            -> kName (wide) and kNameA (narrow)
  list of strings   -> kName (array of wide strings), kNameA, kNameCount
  list of int lists -> kName (array of int arrays), kNameCount
  integer           -> kName
Members whose name starts with '_' are comments.
"""
import json
import sys


def wide(s):
    return 'L"' + ''.join(ch if ch.isalnum() or ch in " .,-_()|:/@" else '\\x%04x""' % ord(ch) for ch in s) + '"'


def narrow(s):
    b = s.encode("utf-8")
    return '"' + ''.join(chr(c) if (chr(c).isalnum() or chr(c) in " .,-_()|:/@") else '\\x%02x""' % c for c in b) + '"'


def main(src, dst):
    with open(src, encoding="utf-8") as f:
        settings = json.load(f)
    out = ["// Generated from the build settings file; do not edit.", "#pragma once", "#include <cstddef>",
           "namespace Vx { namespace Settings {"]
    for name, value in settings.items():
        if name.startswith("_"):
            continue
        if isinstance(value, str):
            out.append(f"inline constexpr wchar_t k{name}[] = {wide(value)};")
            out.append(f"inline constexpr char k{name}A[] = {narrow(value)};")
        elif isinstance(value, bool) or not isinstance(value, (int, list)):
            raise SystemExit(f"unsupported setting {name}")
        elif isinstance(value, int):
            out.append(f"inline constexpr long long k{name} = {value};")
        elif all(isinstance(v, str) for v in value):
            out.append(f"inline constexpr const wchar_t* k{name}[] = {{{', '.join(wide(v) for v in value)}}};")
            out.append(f"inline constexpr const char* k{name}A[] = {{{', '.join(narrow(v) for v in value)}}};")
            out.append(f"inline constexpr std::size_t k{name}Count = {len(value)};")
        elif all(isinstance(v, list) and all(isinstance(x, int) for x in v) for v in value):
            width = max((len(v) for v in value), default=0)
            rows = ', '.join('{' + ', '.join(str(x) for x in v) + '}' for v in value)
            out.append(f"inline constexpr int k{name}[][{width}] = {{{rows}}};")
            out.append(f"inline constexpr std::size_t k{name}Count = {len(value)};")
        else:
            raise SystemExit(f"unsupported setting {name}")
    out.append("} }  // namespace Vx::Settings")
    text = "\n".join(out) + "\n"
    try:
        with open(dst, encoding="utf-8") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(dst, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
