// Writes a ruleset of RULES validation rules, each matching its own pattern of
// some 2,000 instructions, with TESTS golden tests, to FILE, and its schema beside it;
// with a fourth argument LINES, also the request lines of `pelg engine`: a
// "load" line with the bundle and TESTS "evaluate" lines (bench/README.md).
//
//   node many.mjs PELG RULES TESTS FILE [LINES]

import { execFileSync } from 'node:child_process'
import { writeFileSync } from 'node:fs'
import { dirname, join } from 'node:path'

const [pelg, rules, tests, file, lines] = process.argv.slice(2)
if (!file) {
  console.error('usage: node many.mjs PELG RULES TESTS FILE [LINES]')
  process.exit(2)
}
const schema = { $defs: { Order: { type: 'object', properties: { name: { type: 'string' } } } } }
writeFileSync(join(dirname(file), 'order.schema.json'), JSON.stringify(schema) + '\n')

const ruleset = {
  pellagon: '1.1.0',
  kind: 'RuleSet',
  metadata: { id: 'acme.patterns', version: '1.0.0', title: 'Patterns' },
  scope: [{ level: 'enterprise', id: 'acme' }],
  entities: { Order: { schema: { $ref: 'order.schema.json#/$defs/Order' } } },
  rules: [],
  messages: { en: { m: 'bad' } },
  tests: []
}
for (let i = 0; i < Number(rules); i++) {
  ruleset.rules.push({
    id: `r${i}`,
    kind: 'validation',
    target: { entity: 'Order', field: '/name' },
    operations: ['create'],
    assert: { op: 'not', args: [{ op: 'matches', args: [{ var: 'data.name' }, `[a-z]{1,990}@${i}`] }] },
    severity: 'error',
    finding: { code: `R-${i}`, message: 'm' }
  })
}
for (let i = 0; i < Number(tests); i++) {
  ruleset.tests.push({
    name: `t${i}`,
    entity: 'Order',
    operation: 'create',
    given: { data: { name: `abc${i}` } },
    expect: { decision: 'allow', findings: [] }
  })
}
writeFileSync(file, JSON.stringify(ruleset, null, 1) + '\n')

if (lines) {
  const bundleFile = file + '.bundle.json'
  execFileSync(pelg, ['compile', file, '-o', bundleFile])
  const bundle = JSON.parse(execFileSync('cat', [bundleFile]))
  const out = [JSON.stringify({ id: 'load', command: 'load', bundle })]
  for (let i = 0; i < Number(tests); i++) {
    out.push(JSON.stringify({
      id: i,
      command: 'evaluate',
      ruleset: bundle.id,
      request: { entity: 'Order', operation: 'create', data: { name: `abc${i}` } }
    }))
  }
  writeFileSync(lines, out.join('\n') + '\n')
}
