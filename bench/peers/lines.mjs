// Writes the request lines of W3 or W4 to a file, as run.mjs gives them to
// both sides: a "load" line with the bundle of the ruleset with that many
// rules, compiled by `pelg engine`, then that many "evaluate" lines. For
// profiler runs of `pelg engine` alone (bench/README.md).
//
//   node lines.mjs PELG RULES REQUESTS FILE

import { execFileSync } from 'node:child_process'
import { writeFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { readWorkload, rulesetDocument, requestLines } from './workload.mjs'

const [pelg, rules, requests, file] = process.argv.slice(2)
if (!file) {
  console.error('usage: node lines.mjs PELG RULES REQUESTS FILE')
  process.exit(2)
}
const here = dirname(fileURLToPath(import.meta.url))
const document = rulesetDocument(readWorkload(join(here, 'workloads', 'w3.json')), Number(rules))
const out = execFileSync(pelg, ['engine'], { input: JSON.stringify({ command: 'compile', document }) + '\n', maxBuffer: 1 << 30 })
const answer = JSON.parse(out)
if (!answer.ok) throw new Error('the generated ruleset does not compile: ' + JSON.stringify(answer.error))
writeFileSync(file, requestLines(answer.result, Number(requests)))
