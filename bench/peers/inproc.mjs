// One in-process measurement on the JavaScript side:
//   node inproc.mjs <workload.json> <json-logic-js | engine-interpreted | engine-compiled>
// Evaluates the workload's logic on its data as many times as the workload
// says, after a short warm-up, and prints {"iterations", "seconds",
// "cpuSeconds", "result"}: the wall-clock and the process's CPU time of the loop.

import { readFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import { LogicEngine } from 'json-logic-engine'
import { toJsonLogic } from './translate.mjs'

const require = createRequire(import.meta.url)
const jsonLogic = require('json-logic-js')

const [file, side] = process.argv.slice(2)
const workload = JSON.parse(readFileSync(file, 'utf8'))
const logic = toJsonLogic(workload.expression, { dataRoot: 'strip' })
const data = workload.data

let evaluate
if (side === 'json-logic-js') {
  evaluate = (d) => jsonLogic.apply(logic, d)
} else if (side === 'engine-interpreted') {
  const engine = new LogicEngine()
  evaluate = (d) => engine.run(logic, d)
} else if (side === 'engine-compiled') {
  const engine = new LogicEngine()
  const fn = engine.build(logic)
  evaluate = (d) => fn(d)
} else {
  console.error('unknown side ' + side)
  process.exit(2)
}

const expect = workload.expect
for (let i = 0; i < 10000; i++) {
  if (evaluate(data) !== expect) {
    console.error(side + ': ' + workload.name + ' gave ' + JSON.stringify(evaluate(data)) + ', expected ' + JSON.stringify(expect))
    process.exit(1)
  }
}

const n = workload.iterations
let held = 0
const cpuStart = process.cpuUsage()
const start = process.hrtime.bigint()
for (let i = 0; i < n; i++) {
  if (evaluate(data) === expect) held++
}
const seconds = Number(process.hrtime.bigint() - start) / 1e9
const cpu = process.cpuUsage(cpuStart)
const cpuSeconds = (cpu.user + cpu.system) / 1e6
if (held !== n) {
  console.error(side + ': the condition held ' + held + ' of ' + n + ' times')
  process.exit(1)
}
process.stdout.write(JSON.stringify({ iterations: n, seconds, cpuSeconds, result: expect }) + '\n')
