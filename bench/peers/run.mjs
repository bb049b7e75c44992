// The side-by-side run: every workload on pelg and on the JavaScript peers,
// several rounds with the sides alternating, then each side's median
// throughput and the ratios. Started by ./run, which installs the peers.
//
//   node run.mjs --pelg BUILD/src/pelg --bench BUILD/bench/pelg_bench
//                [--rounds 5] [--scale 1] [--only W1,W2,W3,W4] [--json FILE]
//
// --scale multiplies every iteration and request count (0.1 on a slow or busy
// machine); --json writes the figures of the run to a file as well.

import { spawn, execFileSync } from 'node:child_process'
import { readFileSync, writeFileSync, mkdtempSync, rmSync, createReadStream, existsSync } from 'node:fs'
import { tmpdir, cpus, totalmem, loadavg, release } from 'node:os'
import { join, dirname, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { readWorkload, rulesetDocument, requestLines } from './workload.mjs'
import { sameAnswer } from './compare.mjs'

const here = dirname(fileURLToPath(import.meta.url))

function options () {
  const o = { rounds: 5, scale: 1, only: ['W1', 'W2', 'W3', 'W4'], json: '' }
  const argv = process.argv.slice(2)
  for (let i = 0; i < argv.length; i++) {
    const name = argv[i]
    const value = argv[++i]
    if (value === undefined) throw new Error(name + ' needs a value')
    if (name === '--pelg') o.pelg = resolve(value)
    else if (name === '--bench') o.bench = resolve(value)
    else if (name === '--rounds') o.rounds = parseInt(value, 10)
    else if (name === '--scale') o.scale = Number(value)
    else if (name === '--only') o.only = value.split(',')
    else if (name === '--json') o.json = resolve(value)
    else throw new Error('unknown option ' + name)
  }
  if (!o.pelg || !existsSync(o.pelg)) throw new Error('--pelg must name the built pelg program')
  if (!o.bench || !existsSync(o.bench)) throw new Error('--bench must name the built pelg_bench program')
  if (!(o.rounds >= 1)) throw new Error('--rounds must be at least 1')
  if (!(o.scale > 0)) throw new Error('--scale must be positive')
  return o
}

function median (xs) {
  const s = [...xs].sort((a, b) => a - b)
  const m = s.length >> 1
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2
}

function run (cmd, args, opts = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(cmd, args, { stdio: ['ignore', 'pipe', 'pipe'], ...opts })
    let out = ''
    let err = ''
    child.stdout.on('data', (d) => { out += d })
    child.stderr.on('data', (d) => { err += d })
    child.on('error', reject)
    child.on('close', (code) => code === 0 ? resolve(out) : reject(new Error(cmd + ' ' + args.join(' ') + ' failed (' + code + '): ' + err)))
  })
}

// ---- W1, W2: in-process --------------------------------------------------

const benchNames = { W1: 'W1_ConjunctionOfComparisons', W2: 'W2_SumOfOrderLines' }
const jsSides = ['json-logic-js', 'engine-interpreted', 'engine-compiled']

async function pelgInProcess (o, dir, name) {
  const out = await run(o.bench, ['--benchmark_filter=^' + benchNames[name] + '(/|$)', '--benchmark_format=json'],
    { env: { ...process.env, PELG_PEER_WORKLOADS: dir } })
  const b = JSON.parse(out).benchmarks[0]
  if (!b || b.error_occurred) throw new Error('pelg_bench ' + name + ': ' + (b ? b.error_message : 'no result'))
  const unit = { ns: 1e-9, us: 1e-6, ms: 1e-3, s: 1 }[b.time_unit]
  return { perSecond: 1 / (b.real_time * unit), cpuPerSecond: 1 / (b.cpu_time * unit) }
}

async function jsInProcess (file, side) {
  const r = JSON.parse(await run(process.execPath, [join(here, 'inproc.mjs'), file, side], { cwd: here }))
  return { perSecond: r.iterations / r.seconds, cpuPerSecond: r.iterations / r.cpuSeconds }
}

// ---- W3, W4: host programs over JSON lines -------------------------------

function procStat (pid) {
  const stat = readFileSync('/proc/' + pid + '/stat', 'utf8')
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ')
  const ticks = 100 // USER_HZ on Linux
  const cpu = (Number(fields[11]) + Number(fields[12])) / ticks
  const status = readFileSync('/proc/' + pid + '/status', 'utf8')
  const hwm = /VmHWM:\s+(\d+) kB/.exec(status)
  return { cpu, peakMiB: hwm ? Number(hwm[1]) / 1024 : NaN }
}

// Streams the input into the program and counts its answer lines. Once all
// have come, the process still runs (its input is open), so its CPU time and
// peak memory are read from /proc before the input is closed.
function host (cmd, args, input, lines, keep) {
  return new Promise((resolve, reject) => {
    const started = process.hrtime.bigint()
    const child = spawn(cmd, args, { stdio: ['pipe', 'pipe', 'pipe'], cwd: here })
    let seen = 0
    let loaded = 0n
    let loadedCpu = 0
    let finished = null
    let err = ''
    const kept = []
    child.stderr.on('data', (d) => { err += d })
    child.on('error', reject)
    child.stdin.on('error', () => {})
    child.stdout.on('data', (chunk) => {
      if (keep) kept.push(chunk)
      for (let i = chunk.indexOf(10); i >= 0; i = chunk.indexOf(10, i + 1)) {
        seen++
        if (seen === 1) {
          loaded = process.hrtime.bigint()
          loadedCpu = procStat(child.pid).cpu
        }
      }
      if (seen === lines && !finished) {
        const now = process.hrtime.bigint()
        const stat = procStat(child.pid)
        finished = { ...stat, cpuAfterLoad: stat.cpu - loadedCpu, wall: Number(now - started) / 1e9, afterLoad: Number(now - loaded) / 1e9 }
        child.stdin.end()
      }
    })
    child.on('close', (code) => {
      if (code !== 0 || !finished) {
        reject(new Error(cmd + ' ' + args.join(' ') + ' ended with ' + code + ' after ' + seen + ' of ' + lines + ' lines: ' + err))
        return
      }
      resolve({ ...finished, output: keep ? Buffer.concat(kept).toString('utf8') : '' })
    })
    createReadStream(input, { highWaterMark: 1 << 20 }).pipe(child.stdin, { end: false })
  })
}

function pelgHost (o, input, lines, keep) { return host(o.pelg, ['engine'], input, lines, keep) }
function nodeHost (input, lines, keep) { return host(process.execPath, [join(here, 'host.mjs')], input, lines, keep) }

function compileBundle (o, document) {
  const out = execFileSync(o.pelg, ['engine'], { input: JSON.stringify({ command: 'compile', document }) + '\n', maxBuffer: 1 << 30 })
  const r = JSON.parse(out)
  if (!r.ok) throw new Error('the generated ruleset does not compile: ' + JSON.stringify(r.error))
  return r.result
}

// Both sides answer a sample of the requests; the answers must agree.
async function verify (o, file, lines, label) {
  const a = (await pelgHost(o, file, lines, true)).output.trim().split('\n')
  const b = (await nodeHost(file, lines, true)).output.trim().split('\n')
  for (let i = 0; i < lines; i++) {
    const d = sameAnswer(JSON.parse(a[i]), JSON.parse(b[i]))
    if (d) throw new Error(label + ': the two sides disagree on line ' + (i + 1) + ': ' + d)
  }
}

// ---- the run -------------------------------------------------------------

function fmt (x) {
  if (x >= 1e6) return (x / 1e6).toFixed(2) + 'M'
  if (x >= 1e3) return (x / 1e3).toFixed(1) + 'k'
  return x.toFixed(1)
}

async function main () {
  const o = options()
  const work = mkdtempSync(join(tmpdir(), 'pelg-peers-'))
  const versions = {
    node: process.version,
    'json-logic-js': JSON.parse(readFileSync(join(here, 'node_modules/json-logic-js/package.json'), 'utf8')).version,
    'json-logic-engine': JSON.parse(readFileSync(join(here, 'node_modules/json-logic-engine/package.json'), 'utf8')).version,
    pelg: execFileSync(o.pelg, ['version']).toString().trim().split('\n')[0]
  }
  const machine = { cpu: cpus()[0].model, cpus: cpus().length, memoryGiB: Math.round(totalmem() / 2 ** 30), kernel: release(), loadBefore: loadavg()[0] }
  console.log('versions: ' + JSON.stringify(versions))
  console.log('machine: ' + JSON.stringify(machine))
  console.log('rounds ' + o.rounds + ', scale ' + o.scale)

  const report = { versions, machine, rounds: o.rounds, scale: o.scale, workloads: {} }
  try {
    // W1, W2: the workload files, with the iterations scaled, shared by both sides.
    const inProcess = ['W1', 'W2'].filter((w) => o.only.includes(w))
    for (const name of inProcess) {
      const w = readWorkload(join(here, 'workloads', name.toLowerCase() + '.json'))
      w.iterations = Math.max(1000, Math.round(w.iterations * o.scale))
      writeFileSync(join(work, name.toLowerCase() + '.json'), JSON.stringify(w))
    }
    // W3, W4: the ruleset of each size, compiled once, and its request lines.
    const w3 = readWorkload(join(here, 'workloads', 'w3.json'))
    const sizes = []
    if (o.only.includes('W3') || o.only.includes('W4')) {
      for (const g of w3.growth) {
        if (!o.only.includes('W4') && g.rules !== w3.growth[0].rules) continue
        const requests = Math.max(100, Math.round(g.requests * o.scale))
        const bundle = compileBundle(o, rulesetDocument(w3, g.rules))
        const file = join(work, 'w3-' + g.rules + '.jsonl')
        writeFileSync(file, requestLines(bundle, requests))
        const sample = join(work, 'w3-' + g.rules + '-sample.jsonl')
        writeFileSync(sample, requestLines(bundle, Math.min(requests, 2000)))
        await verify(o, sample, Math.min(requests, 2000) + 1, g.rules + ' rules')
        sizes.push({ rules: g.rules, requests, file })
      }
      console.log('W3/W4: both sides agree on every sampled request')
    }

    const samples = {}
    const add = (key, side, m) => { ((samples[key] ||= {})[side] ||= []).push(m) }
    for (let r = 0; r < o.rounds; r++) {
      for (const name of inProcess) {
        const file = join(work, name.toLowerCase() + '.json')
        const order = ['pelg', ...jsSides]
        const k = r % order.length
        for (const side of [...order.slice(k), ...order.slice(0, k)]) {
          add(name, side, side === 'pelg' ? await pelgInProcess(o, work, name) : await jsInProcess(file, side))
        }
      }
      for (const s of sizes) {
        const lines = s.requests + 1
        const order = r % 2 === 0 ? ['pelg', 'node'] : ['node', 'pelg']
        for (const side of order) {
          const m = side === 'pelg' ? await pelgHost(o, s.file, lines) : await nodeHost(s.file, lines)
          add('W3-' + s.rules, side, {
            perSecond: s.requests / m.wall,
            cpuPerSecond: s.requests / m.cpu,
            microsPerRequest: m.afterLoad / s.requests * 1e6,
            cpuMicrosPerRequest: m.cpuAfterLoad / s.requests * 1e6,
            peakMiB: m.peakMiB
          })
        }
      }
      console.log('round ' + (r + 1) + ' of ' + o.rounds + ' done')
    }

    const med = (key, side, metric) => median(samples[key][side].map((m) => m[metric]))
    for (const name of inProcess) {
      const row = {}
      for (const side of ['pelg', ...jsSides]) row[side] = { perSecond: med(name, side, 'perSecond'), cpuPerSecond: med(name, side, 'cpuPerSecond') }
      report.workloads[name] = row
      console.log('\n' + name + ' (' + readWorkload(join(work, name.toLowerCase() + '.json')).iterations + ' evaluations per run), medians:')
      for (const side of ['pelg', ...jsSides]) {
        const x = row[side]
        const ratio = side === 'pelg' ? '' : '   pelg/' + side + ' ' + (row.pelg.perSecond / x.perSecond).toFixed(2) + 'x (CPU ' + (row.pelg.cpuPerSecond / x.cpuPerSecond).toFixed(2) + 'x)'
        console.log('  ' + side.padEnd(20) + fmt(x.perSecond).padStart(8) + '/s   CPU ' + fmt(x.cpuPerSecond).padStart(8) + '/s' + ratio)
      }
    }
    for (const s of sizes) {
      const key = 'W3-' + s.rules
      const row = {}
      for (const side of ['pelg', 'node']) {
        row[side] = {
          perSecond: med(key, side, 'perSecond'),
          cpuPerSecond: med(key, side, 'cpuPerSecond'),
          microsPerRequest: med(key, side, 'microsPerRequest'),
          cpuMicrosPerRequest: med(key, side, 'cpuMicrosPerRequest'),
          peakMiB: med(key, side, 'peakMiB')
        }
      }
      report.workloads[key] = { rules: s.rules, requests: s.requests, ...row }
      console.log('\n' + (s.rules === sizes[0].rules ? 'W3' : 'W4') + ', ' + s.rules + ' rules, ' + s.requests + ' requests, medians:')
      for (const side of ['pelg', 'node']) {
        const x = row[side]
        console.log('  ' + (side === 'pelg' ? 'pelg engine' : 'node host').padEnd(12) + fmt(x.perSecond).padStart(8) + ' requests/s   CPU ' +
          fmt(x.cpuPerSecond).padStart(8) + '/s   ' + x.microsPerRequest.toFixed(1).padStart(8) + ' us/request after load (CPU ' + x.cpuMicrosPerRequest.toFixed(1) + ')   peak ' + x.peakMiB.toFixed(1) + ' MiB')
      }
      console.log('  pelg/node ' + (row.pelg.perSecond / row.node.perSecond).toFixed(2) + 'x (CPU ' + (row.pelg.cpuPerSecond / row.node.cpuPerSecond).toFixed(2) + 'x)')
    }
    if (sizes.length > 1) {
      const first = report.workloads['W3-' + sizes[0].rules]
      console.log('\nW4 growth of the time per request from ' + sizes[0].rules + ' rules:')
      for (const s of sizes.slice(1)) {
        const w = report.workloads['W3-' + s.rules]
        const g = (side, m) => (w[side][m] / first[side][m]).toFixed(1)
        console.log('  ' + String(s.rules).padStart(5) + ' rules (' + s.rules / sizes[0].rules + 'x): pelg ' + g('pelg', 'microsPerRequest') + 'x (CPU ' +
          g('pelg', 'cpuMicrosPerRequest') + 'x), node ' + g('node', 'microsPerRequest') + 'x (CPU ' + g('node', 'cpuMicrosPerRequest') + 'x)')
      }
    }
    report.machine.loadAfter = loadavg()[0]
    console.log('\nload average: ' + machine.loadBefore.toFixed(1) + ' before, ' + report.machine.loadAfter.toFixed(1) + ' after')
    if (o.json) writeFileSync(o.json, JSON.stringify(report, null, 2) + '\n')
  } finally {
    rmSync(work, { recursive: true, force: true })
  }
}

main().catch((e) => {
  console.error('peers: ' + e.message)
  process.exit(1)
})
