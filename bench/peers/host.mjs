// The Node.js host of W3 and W4: what a team would write around
// json-logic-engine instead of running `pelg engine`. It reads the very same
// request lines: a "load" line with the bundle, whose server rules it turns
// into JsonLogic and compiles once, then one "evaluate" line per request, which
// it parses, runs through the compute and validation rules and answers with
// one JSON result line of the same shape (decision, findings, effects).

import { LogicEngine } from 'json-logic-engine'
import { toJsonLogic } from './translate.mjs'

const engine = new LogicEngine()
const rulesets = new Map()

function compile (expr, params) {
  const fn = engine.build(toJsonLogic(expr, { params, dataRoot: 'keep' }))
  return typeof fn === 'function' ? fn : () => fn
}

function pointerSegments (pointer) {
  return pointer.replace(/^\/+|\/+$/g, '').split('/')
}

function lookupPointer (data, pointer) {
  let current = data
  for (const s of pointerSegments(pointer)) {
    if (current === null || typeof current !== 'object') return null
    current = current[s]
  }
  return current === undefined ? null : current
}

function setPointer (data, pointer, value) {
  const segments = pointerSegments(pointer)
  let current = data
  for (let i = 0; i < segments.length - 1; i++) {
    const next = current[segments[i]]
    if (next === null || typeof next !== 'object') current[segments[i]] = {}
    current = current[segments[i]]
  }
  current[segments[segments.length - 1]] = value
}

function load (bundle) {
  const manifest = bundle.manifests.server
  const params = manifest.params || {}
  const byPriority = (a, b) => (b.priority || 0) - (a.priority || 0)
  const prepared = manifest.rules.map((rule, at) => ({ rule, at })).filter(({ rule }) => rule.enabled !== false)
  const ordered = (kind) => prepared.filter(({ rule }) => rule.kind === kind)
    .sort((a, b) => byPriority(a.rule, b.rule) || a.at - b.at).map(({ rule }) => rule)
  const common = (rule) => ({
    id: rule.id,
    origin: rule.origin || '',
    entity: rule.target && rule.target.entity,
    operations: new Set(rule.operations),
    when: rule.when === undefined ? null : compile(rule.when, params)
  })
  const compute = ordered('compute').map((rule) => ({
    ...common(rule),
    assign: rule.assign.map((a) => ({ field: a.field, mode: a.mode || 'default', value: compile(a.value, params) }))
  }))
  const validation = ordered('validation').map((rule) => {
    const fields = rule.target.field ? [rule.target.field] : (rule.target.fields || [])
    return {
      ...common(rule),
      forEach: rule.forEach || null,
      fields,
      severity: rule.severity,
      assert: compile(rule.assert, params),
      code: rule.finding.code,
      message: rule.finding.message,
      args: Object.entries(rule.finding.args || {}).map(([name, expr]) => [name, compile(expr, params)])
    }
  })
  const rs = {
    id: manifest.id, version: manifest.version, checksum: manifest.checksum,
    defaultLocale: manifest.defaultLocale || 'en', messages: manifest.messages || {}, compute, validation
  }
  rulesets.set(rs.id, rs)
  return { ruleset: rs.id, version: rs.version, checksum: rs.checksum, channels: Object.keys(bundle.manifests).sort(), missingOperators: [] }
}

function messageOf (rs, key, locale) {
  const chain = [rs.defaultLocale]
  if (locale) {
    for (let i = locale.indexOf('-'); i >= 0; i = locale.indexOf('-', i + 1)) chain.push(locale.slice(0, i))
    chain.push(locale)
  }
  for (let i = chain.length - 1; i >= 0; i--) {
    const catalog = rs.messages[chain[i]]
    if (catalog && typeof catalog[key] === 'string') return catalog[key]
  }
  return key
}

function render (v) {
  if (v === null || v === undefined) return ''
  if (typeof v === 'object') return JSON.stringify(v)
  return String(v)
}

function fill (template, args) {
  return template.replace(/\{([A-Za-z0-9_]+)\}/g, (whole, name) => (name in args ? render(args[name]) : whole))
}

function failed (rule, error) {
  return {
    rule: rule.id, code: 'RULE-EVALUATION-ERROR', severity: 'error', message: 'This rule could not be evaluated.',
    fields: [], blocking: true, status: 'open', resolution: 'none', source: rule.origin, detail: String(error && error.message || error)
  }
}

function evaluate (rs, request) {
  const data = request.data && typeof request.data === 'object' ? request.data : {}
  const scope = { data, item: null }
  const selected = (rule) => (rule.entity === undefined || rule.entity === request.entity) && rule.operations.has(request.operation)
  const findings = []
  const effects = []
  for (const rule of rs.compute) {
    if (!selected(rule)) continue
    try {
      if (rule.when && rule.when(scope) !== true) continue
      for (const a of rule.assign) {
        if (a.mode === 'default' && lookupPointer(data, a.field) !== null) continue
        const value = a.value(scope)
        setPointer(data, a.field, value)
        effects.push({ type: 'value', field: a.field, value, rule: rule.id })
      }
    } catch (e) {
      findings.push(failed(rule, e))
    }
  }
  for (const rule of rs.validation) {
    if (!selected(rule)) continue
    try {
      let passes
      if (rule.forEach) {
        const list = lookupPointer(data, rule.forEach)
        if (list === null) passes = []
        else if (!Array.isArray(list)) throw new Error('forEach ' + rule.forEach + ' is not a list')
        else passes = list.map((item, i) => ({ scope: { data, item }, fields: rule.fields.map((f) => rule.forEach + '/' + i + f) }))
      } else {
        passes = [{ scope, fields: rule.fields }]
      }
      for (const pass of passes) {
        if (rule.when && rule.when(pass.scope) !== true) continue
        if (rule.assert(pass.scope) === true) continue
        const args = {}
        for (const [name, fn] of rule.args) args[name] = fn(pass.scope)
        const blocking = rule.severity === 'error'
        findings.push({
          rule: rule.id, code: rule.code, severity: rule.severity, message: fill(messageOf(rs, rule.message, request.locale), args),
          fields: pass.fields, blocking, status: 'open', resolution: 'none', source: rule.origin
        })
      }
    } catch (e) {
      findings.push(failed(rule, e))
    }
  }
  return {
    ruleset: rs.id, version: rs.version, checksum: rs.checksum,
    decision: findings.some((f) => f.blocking) ? 'deny' : 'allow', findings, effects, commands: []
  }
}

function handle (line) {
  let request
  try {
    request = JSON.parse(line)
  } catch (e) {
    return { ok: false, error: { code: 'BAD_REQUEST', message: 'not JSON: ' + e.message } }
  }
  const response = 'id' in request ? { id: request.id } : {}
  try {
    if (request.command === 'load') {
      response.ok = true
      response.result = load(request.bundle)
    } else if (request.command === 'evaluate') {
      const rs = rulesets.get(request.ruleset)
      if (!rs) throw Object.assign(new Error('ruleset ' + request.ruleset + ' has not been loaded'), { code: 'UNKNOWN_RULESET' })
      response.ok = true
      response.result = evaluate(rs, request.request)
    } else {
      throw Object.assign(new Error('unknown command ' + JSON.stringify(request.command)), { code: 'BAD_REQUEST' })
    }
  } catch (e) {
    delete response.result
    response.ok = false
    response.error = { code: e.code || 'BAD_REQUEST', message: e.message }
  }
  return response
}

// Lines in, answers out; the answers to what one read brought are written together.
let pending = ''
process.stdin.setEncoding('utf8')
process.stdin.on('data', (chunk) => {
  const text = pending + chunk
  const lines = text.split('\n')
  pending = lines.pop()
  let out = ''
  for (const line of lines) {
    if (line.trim() === '') continue
    out += JSON.stringify(handle(line)) + '\n'
  }
  if (out) process.stdout.write(out)
})
process.stdin.on('end', () => {
  if (pending.trim() !== '') process.stdout.write(JSON.stringify(handle(pending)) + '\n')
})
