// The page at /sandbox/: plain HTML and a little script over the admin API. Everything a request or the
// services supplied is set as text (textContent), never parsed as markup: the journal shows hostile input.
#include "admin_api.h"

namespace sandbox {

// Returns the whole page as one raw string literal. Its script loads the state once. It polls
// journal?limit=200 every second and the fault list every three seconds. Every change is sent with
// fetch and gets Content-Type: application/json whenever it has a body, which refusedChange
// requires for POST. The fault form drops empty fields and mode normal. It turns digit-only values
// into numbers, except for method, path and mode. Failed calls show the API's error text, or the
// HTTP status when the reply has no JSON error.
const char* adminPageHtml() {
  return R"HTML(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>vireo-sandbox</title>
<style>
body { font: 14px system-ui, sans-serif; margin: 1em 2em; color: #222; }
h1 { font-size: 1.4em; } h2 { font-size: 1.15em; margin-top: 1.5em; }
table { border-collapse: collapse; width: 100%; }
th, td { border-bottom: 1px solid #ddd; padding: 2px 6px; text-align: left; vertical-align: top; }
th { background: #f3f3f3; }
td.mono, input.mono { font-family: ui-monospace, monospace; font-size: 12px; word-break: break-all; }
tr.fault td { background: #fff1e0; } tr.error td.status { color: #b00020; font-weight: bold; }
td.headers { min-width: 24em; white-space: pre-wrap; word-break: normal; overflow-wrap: anywhere; }
#fault-form input { width: 6em; } #fault-form input[name=path] { width: 22em; }
.note { color: #666; } .alert { color: #b00020; }
</style></head>
<body>
<h1>vireo-sandbox</h1>
<p class="note">Test service on <span id="origin"></span>. The journal refreshes every second; credentials are shown redacted.</p>

<h2>Fault switches</h2>
<form id="fault-form" autocomplete="off">
  <label>method <input name="method" value="*"></label>
  <label>path regex <input name="path" class="mono" placeholder="/vez/api/v1/.*"></label>
  <label>status <input name="status" placeholder="503"></label>
  <label>delayMs <input name="delayMs"></label>
  <label>mode <select name="mode"><option>normal</option><option>cut</option><option>reset</option>
    <option>stall</option><option>no-answer</option><option>cut-head</option><option>short</option></select></label>
  <label>at <input name="at"></label>
  <label>times <input name="times" placeholder="0: always"></label>
  <label>retryAfter <input name="retryAfter"></label>
  <button type="submit" id="add-fault">Add</button>
</form>
<p id="fault-error" class="alert" role="alert"></p>
<table id="faults"><thead><tr><th>#</th><th>rule (flag form)</th><th>hits</th><th></th></tr></thead><tbody></tbody></table>
<p><button id="clear-faults">Remove all</button>
  <button id="expire-tokens">Expire the signed-in users' tokens now</button>
  <input id="fail-message" value="processing failed" aria-label="failure message">
  <button id="fail-upload">Fail the next upload</button>
  <span id="action-result" role="status"></span></p>

<h2>Journal</h2>
<p><label>path contains <input id="journal-filter" class="mono"></label>
  <label><input type="checkbox" id="journal-admin"> admin changes</label>
  <button id="clear-journal">Clear</button> <span id="journal-status" class="note"></span></p>
<table id="journal"><thead><tr><th>#</th><th>time</th><th>method</th><th>path</th><th>query</th><th>status</th>
  <th>ms</th><th>fault</th><th>correlation id</th><th>headers</th><th>body bytes</th></tr></thead><tbody></tbody></table>

<h2>Seeded data</h2>
<p id="parts" class="note"></p>
<table id="companies"><thead><tr><th>tenant</th><th>company</th><th>type</th><th>account</th><th>permits</th>
  <th>profiles (sharing, upload)</th></tr></thead><tbody></tbody></table>

<script>
"use strict";
const api = "/sandbox/api/";
function $(id) { return document.getElementById(id); }
function text(v) { return v === null || v === undefined ? "" : String(v); }
function row(cells, cls) {
  const tr = document.createElement("tr");
  if (cls) tr.className = cls;
  for (const c of cells) {
    const td = document.createElement("td");
    if (c instanceof Node) td.appendChild(c); else td.textContent = text(c);
    tr.appendChild(td);
  }
  return tr;
}
function fill(tbody, rows) { tbody.replaceChildren(...rows); }
async function call(method, path, body) {
  const init = { method: method, headers: {} };
  if (body !== undefined) { init.headers["Content-Type"] = "application/json"; init.body = JSON.stringify(body); }
  const res = await fetch(api + path, init);
  let data = null;
  try { data = await res.json(); } catch (e) { data = null; }
  if (!res.ok) throw new Error((data && data.error) || ("HTTP " + res.status));
  return data;
}
function say(message, bad) { const r = $("action-result"); r.textContent = message; r.className = bad ? "alert" : "note"; }

async function refreshJournal() {
  const q = "journal?limit=200" + ($("journal-admin").checked ? "&admin=1" : "") +
            ($("journal-filter").value ? "&path=" + encodeURIComponent($("journal-filter").value) : "");
  try {
    const data = await call("GET", q);
    fill($("journal").tBodies[0], data.entries.map(e => {
      const tr = row([e.id, e.time, e.method, e.path, e.query, e.status === null ? "\u2026" : e.status,
                      e.durationMs, e.fault, e.correlationId,
                      e.headers.map(h => h.name + ": " + h.value).join("\n"), e.bodyBytes],
                     (e.fault ? "fault " : "") + (e.status >= 400 ? "error" : ""));
      tr.cells[3].className = tr.cells[4].className = "mono";
      tr.cells[9].className = "mono headers";
      tr.cells[5].classList.add("status");
      return tr;
    }));
    $("journal-status").textContent = data.entries.length + " shown of " + data.total;
  } catch (e) {
    $("journal-status").textContent = "journal unavailable: " + e.message;
  }
}

async function refreshFaults() {
  const data = await call("GET", "faults");
  fill($("faults").tBodies[0], data.faults.map(f => {
    const remove = document.createElement("button");
    remove.textContent = "Remove";
    remove.addEventListener("click", () => call("DELETE", "faults/" + f.id).then(refreshFaults, e => say(e.message, true)));
    const tr = row([f.id, f.flag, f.hits + (f.times ? " of " + f.times : ""), remove]);
    tr.cells[1].className = "mono";
    return tr;
  }));
}

async function refreshState() {
  const s = await call("GET", "state");
  $("origin").textContent = s.origin;
  $("parts").textContent = "Parts library of " + s.ownTenant + ": " + s.parts.parts + " parts, " +
      s.parts.manufacturers + " manufacturers, " + s.parts.packages + " packages, " + s.parts.customers +
      " customers, " + s.parts.customerPartNumbers + " customer part numbers. Automatic sign-in as " +
      s.signInAccount + (s.autoLogin ? "" : " (manual)") + ".";
  fill($("companies").tBodies[0], s.companies.map(c => row([
    c.tenantId, c.name, c.type, c.account ? c.account.userId + " <" + c.account.email + ">" : "",
    c.permits.join(", "),
    c.profiles.map(p => p.name + " (" + p.sharing + ", " + p.upload + ")").join("; ")])));
}

$("fault-form").addEventListener("submit", ev => {
  ev.preventDefault();
  const rule = {};
  for (const el of ev.target.elements) {
    if (!el.name || el.value === "") continue;
    if (el.name === "mode" && el.value === "normal") continue;
    rule[el.name] = el.name === "method" || el.name === "path" || el.name === "mode" || !/^\d+$/.test(el.value)
        ? el.value : Number(el.value);
  }
  $("fault-error").textContent = "";
  call("POST", "faults", rule).then(refreshFaults, e => { $("fault-error").textContent = e.message; });
});
$("clear-faults").addEventListener("click", () => call("DELETE", "faults").then(refreshFaults, e => say(e.message, true)));
$("expire-tokens").addEventListener("click", () =>
  call("POST", "tokens/expire", { kind: "user" }).then(d => say(d.expired + " user token(s) expired"), e => say(e.message, true)));
$("fail-upload").addEventListener("click", () =>
  call("POST", "uploads/fail-next", { message: $("fail-message").value })
    .then(d => say("the next upload fails: " + d.message), e => say(e.message, true)));
$("clear-journal").addEventListener("click", () => call("DELETE", "journal").then(refreshJournal, e => say(e.message, true)));
$("journal-filter").addEventListener("input", refreshJournal);
$("journal-admin").addEventListener("change", refreshJournal);

refreshState().catch(e => say("seeded data unavailable: " + e.message, true));
refreshFaults().catch(e => say(e.message, true));
refreshJournal();
setInterval(refreshJournal, 1000);
setInterval(() => refreshFaults().catch(() => {}), 3000);
</script>
</body></html>
)HTML";
}

}  // namespace sandbox
