#!/usr/bin/env python3
# A generated OpenAPI 3.0 description of N object schemas (default 400), for
# bench/derive-many/run: N - 20 entities of 24 properties each (text bounds,
# formats, enums, a list of parts, a part, a nested object, a read-only id)
# referring to 20 small part schemas. 400 schemas give 1.98 MiB of JSON.
import json, sys
n = int(sys.argv[1]) if len(sys.argv) > 1 else 400
leaves = 20
schemas = {}
for i in range(leaves):
    schemas["Part%d" % i] = {"type": "object", "required": ["name"], "properties": {
        "name": {"type": "string", "maxLength": 40, "description": "The name of the part."},
        "quantity": {"type": "integer", "minimum": 1, "maximum": 999},
        "kind": {"type": "string", "enum": ["small", "medium", "large"]}}}
for i in range(n - leaves):
    props = {}
    for j in range(24):
        k = j % 8
        d = "Field %d of entity %d" % (j, i)
        if k == 0: p = {"type": "string", "maxLength": 64 + j, "minLength": 1, "description": d, "example": "value-%d" % j}
        elif k == 1: p = {"type": "integer", "minimum": 0, "maximum": 1000 + j, "description": d, "example": j}
        elif k == 2: p = {"type": "string", "format": "date-time", "description": d}
        elif k == 3: p = {"type": "string", "enum": ["alpha", "beta", "gamma", "delta"], "description": d}
        elif k == 4: p = {"type": "array", "maxItems": 50, "items": {"$ref": "#/components/schemas/Part%d" % (i % leaves)}, "description": d}
        elif k == 5: p = {"$ref": "#/components/schemas/Part%d" % ((i + 7) % leaves)}
        elif k == 6: p = {"type": "object", "properties": {"code": {"type": "string", "pattern": "^[A-Z]{3}$"}, "amount": {"type": "number", "minimum": 0}}, "required": ["code"], "description": d}
        else: p = {"type": "string", "format": "uuid", "readOnly": True, "description": d}
        props["field%d" % j] = p
    schemas["Entity%d" % i] = {"type": "object", "description": "Entity number %d." % i, "required": ["field0", "field1", "field7"], "properties": props}
doc = {"openapi": "3.0.3", "info": {"title": "Many schemas", "version": "1.0.0"}, "paths": {}, "components": {"schemas": schemas}}
json.dump(doc, sys.stdout, indent=2)
