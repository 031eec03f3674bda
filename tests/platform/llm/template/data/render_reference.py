# Renders a chat template the way the model's own tooling does (Jinja2 in an immutable sandbox,
# trim_blocks and lstrip_blocks, loop controls, tojson without ASCII escaping, raise_exception,
# strftime_now), as the independent reference for the template tests.
# Usage: python3 render_reference.py TEMPLATE CASES_JSON OUTPUT_JSON
# CASES_JSON holds a list of contexts (the template's variables); OUTPUT_JSON receives one
# entry per case: {"ok": true, "text": ...} or {"ok": false, "error": ...} when the template
# fails for that case. A case with the key "__source__" is rendered with that template text
# instead. Exit status 2 when the template does not even parse.
import json
import sys
from datetime import datetime

from jinja2.exceptions import TemplateError
from jinja2.ext import loopcontrols
from jinja2.sandbox import ImmutableSandboxedEnvironment


def raise_exception(message):
    raise TemplateError(message)


def tojson(x, ensure_ascii=False, indent=None, separators=None, sort_keys=False):
    return json.dumps(x, ensure_ascii=ensure_ascii, indent=indent, separators=separators, sort_keys=sort_keys)


def strftime_now(format):
    return datetime.now().strftime(format)


def main():
    template_path, cases_path, output_path = sys.argv[1:4]
    env = ImmutableSandboxedEnvironment(trim_blocks=True, lstrip_blocks=True, extensions=[loopcontrols])
    env.filters["tojson"] = tojson
    env.globals["raise_exception"] = raise_exception
    env.globals["strftime_now"] = strftime_now
    with open(template_path, encoding="utf-8") as f:
        source = f.read()
    with open(cases_path, encoding="utf-8") as f:
        cases = json.load(f)
    try:
        template = env.from_string(source)
    except Exception as error:
        sys.stderr.write(f"{type(error).__name__}: {error}\n")
        sys.exit(2)
    results = []
    for context in cases:
        try:
            # A case may bring its own template text, so that one run covers many templates.
            own = context.pop("__source__", None)
            chosen = env.from_string(own) if own is not None else template
            results.append({"ok": True, "text": chosen.render(**context)})
        except Exception as error:  # a failure of the template is an answer, not a crash
            results.append({"ok": False, "error": f"{type(error).__name__}: {error}"})
    with open(output_path, "w", encoding="utf-8") as f:
        json.dump(results, f, ensure_ascii=False)


if __name__ == "__main__":
    main()
