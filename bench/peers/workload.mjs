// The host-program workloads (W3, W4) from workloads/w3.json: the ruleset
// document with its rules copied up to a size, and the request lines that
// both sides read.

import { readFileSync } from 'node:fs'

export function readWorkload (file) {
  return JSON.parse(readFileSync(file, 'utf8'))
}

// Replaces every '~' in the strings of a value (member names too) by suffix.
function suffixed (value, suffix) {
  if (typeof value === 'string') return value.replaceAll('~', suffix)
  if (Array.isArray(value)) return value.map((v) => suffixed(v, suffix))
  if (value && typeof value === 'object') {
    const out = {}
    for (const [k, v] of Object.entries(value)) out[suffixed(k, suffix)] = suffixed(v, suffix)
    return out
  }
  return value
}

// The ruleset document with `count` rules: whole copies of the template's
// rules, the first with the suffix '', copy k with '-k'.
export function rulesetDocument (workload, count) {
  const template = workload.document.rules
  if (count % template.length !== 0) {
    throw new Error('a ruleset size must be a multiple of ' + template.length + ', got ' + count)
  }
  const rules = []
  for (let k = 0; k < count / template.length; k++) rules.push(...suffixed(template, k === 0 ? '' : '-' + k))
  return { ...workload.document, rules }
}

const countries = ['DE', 'FR', 'NL', 'IT', 'ES', 'AT', 'BE']
const locales = ['en', 'fr-CA', 'en-GB']

// The data of request i: distinct for every request, failing some checks.
export function requestData (i) {
  const lines = []
  const n = 1 + (i % 5)
  for (let k = 0; k < n; k++) {
    const j = i + k
    let qty = j % 17 === 0 ? 0 : 1 + (j % 4)
    if (j % 97 === 0) qty = 150
    const cents = (i * 37 + k * 1111) % 15000 + 5
    lines.push({ sku: 's-' + (i * 5 + k), qty, price: cents / 100 })
  }
  const data = {
    id: 'o-' + i,
    name: i % 23 === 0 ? '' : 'Customer ' + i,
    email: i % 11 === 0 ? 'buyer' + i + '.example.org' : 'buyer' + i + '@example.org',
    country: i % 13 === 0 ? 'XX' : countries[i % countries.length],
    shippingMethod: i % 6 === 0 ? 'express' : 'standard',
    lines
  }
  if (i % 5 === 0) data.discount = (i % 9) * 7
  if (i % 29 === 0) data.currency = 'GBP'
  return data
}

// The request lines: one "load" of the bundle, then `count` evaluations by id.
export function requestLines (bundle, count) {
  const out = [JSON.stringify({ id: 'load', command: 'load', bundle })]
  for (let i = 0; i < count; i++) {
    out.push(JSON.stringify({
      id: i,
      command: 'evaluate',
      ruleset: bundle.id,
      request: { entity: 'Order', operation: i % 4 === 0 ? 'update' : 'create', locale: locales[i % locales.length], data: requestData(i) }
    }))
  }
  return out.join('\n') + '\n'
}
