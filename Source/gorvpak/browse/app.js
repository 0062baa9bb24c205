// The page of gorvpak browse: asks the server for what it shows, a screen
// of entries at a time, and never puts text from the archive into the page
// as markup (textContent only).
"use strict";

const token = document.documentElement.dataset.token;
const rowsPerPage = 200;
const state = { filter: "", sort: "index", desc: false, matched: 0, pages: new Map(), selected: -1, asked: 0 };

function api(path, options = {}) {
  return fetch(path, { ...options, headers: { "X-Gorvpak-Token": token } }).then((r) => {
    if (!r.ok) return r.text().then((t) => Promise.reject(new Error(t)));
    return r;
  });
}

function withToken(path) {
  return path + (path.includes("?") ? "&" : "?") + "token=" + token;
}

function element(tag, text, className) {
  const e = document.createElement(tag);
  if (text !== undefined) e.textContent = text;
  if (className) e.className = className;
  return e;
}

function rowHeight() {
  return parseFloat(getComputedStyle(document.documentElement).fontSize) * 1.75;
}

// The page of rows holding row `k` of the current order, asked for once.
function page(k) {
  const p = Math.floor(k / rowsPerPage);
  if (!state.pages.has(p)) {
    const asked = state.asked;
    const query = new URLSearchParams({ from: p * rowsPerPage, count: rowsPerPage, filter: state.filter,
                                        sort: state.sort, desc: state.desc ? "1" : "0" });
    state.pages.set(p, api("/api/entries?" + query).then((r) => r.json()).then((j) => {
      if (asked === state.asked) {
        state.matched = j.matched;
        showCount();
      }
      return j.rows;
    }));
  }
  return state.pages.get(p);
}

function showCount() {
  document.getElementById("count").textContent =
    state.matched + (state.matched === 1 ? " entry" : " entries") + (state.filter ? " match" : "");
  document.getElementById("spacer").style.height = state.matched * rowHeight() + "px";
  document.getElementById("table").setAttribute("aria-rowcount", String(state.matched));
}

// Draws the rows on screen, from the pages that hold them.
function draw() {
  const viewport = document.getElementById("viewport");
  const h = rowHeight();
  const first = Math.floor(viewport.scrollTop / h);
  const last = Math.min(state.matched, first + Math.ceil(viewport.clientHeight / h) + 1);
  const asked = state.asked;
  const wanted = [];
  for (let p = Math.floor(first / rowsPerPage); p * rowsPerPage < Math.max(last, 1); ++p) wanted.push(page(p * rowsPerPage));
  Promise.all(wanted).then((pages) => {
    if (asked !== state.asked) return;
    const rows = document.getElementById("rows");
    rows.replaceChildren();
    rows.style.top = first * h + "px";
    const base = Math.floor(first / rowsPerPage) * rowsPerPage;
    const all = pages.flat();
    for (let k = first; k < last; ++k) {
      const r = all[k - base];
      if (!r) break;
      const line = element("div", undefined, "row");
      line.setAttribute("role", "row");
      line.setAttribute("aria-rowindex", String(k + 1));
      line.dataset.index = r.index;
      line.setAttribute("aria-selected", String(r.index === state.selected));
      line.append(element("span", r.path), element("span", r.tag), element("span", r.id),
                  element("span", String(r.comp), "num"), element("span", String(r.length), "num"),
                  element("span", String(r.offset), "num"));
      for (const c of line.children) c.setAttribute("role", "gridcell");
      line.addEventListener("click", () => select(r.index));
      rows.append(line);
    }
  }).catch((e) => { document.getElementById("count").textContent = e.message; });
}

function reorder() {
  state.asked += 1;
  state.pages.clear();
  document.getElementById("viewport").scrollTop = 0;
  page(0).then(draw);
}

function select(index) {
  state.selected = index;
  for (const line of document.querySelectorAll("#rows .row"))
    line.setAttribute("aria-selected", String(Number(line.dataset.index) === index));
  api("/api/entry/" + index + "/about").then((r) => r.json()).then(showDetail)
    .catch((e) => { document.getElementById("preview").textContent = e.message; });
}

// An edit: POST `path` with `body`; on success the page shows the archive
// as edited (the list, tree, map and summary anew), else the reason.
function change(path, body, result) {
  result.textContent = "working...";
  return api(path, { method: "POST", body: body }).then((r) => r.json()).then(() => {
    result.textContent = "done";
    refresh();
  }).catch((e) => { result.textContent = e.message; });
}

function showDetail(e) {
  state.shown = e.index;
  const detail = document.getElementById("detail");
  detail.hidden = false;
  document.getElementById("detail-heading").textContent = "Entry " + e.index + ": " + e.path;
  const fields = document.getElementById("fields");
  fields.replaceChildren();
  for (const [name, value] of [["Path", e.path], ["Tag", e.tag], ["Identifier", e.id],
                               ["Compressed", e.comp ? "yes (1)" : "no (0)"], ["Size", e.length + " bytes"],
                               ["Offset", String(e.offset)], ["Shown as", e.kind + " (" + e.mime + ")"]])
    fields.append(element("dt", name), element("dd", value));
  const link = document.getElementById("download");
  link.href = withToken("/api/entry/" + e.index + "?download=1");
  link.setAttribute("download", e.path.split("/").pop());
  const preview = document.getElementById("preview");
  preview.replaceChildren();
  const source = withToken("/api/entry/" + e.index);
  if (e.kind === "image") {
    const img = element("img");
    img.alt = "Preview of " + e.path;
    img.src = source;
    preview.append(img);
  } else if (e.kind === "audio") {
    const audio = element("audio");
    audio.controls = true;
    audio.src = source;
    preview.append(audio);
  } else if (e.kind === "text") {
    api("/api/entry/" + e.index).then((r) => r.text()).then((t) => preview.append(element("pre", t)));
  } else {
    preview.append(element("pre", hexView(e.head)));
  }
  const findings = document.getElementById("findings");
  findings.replaceChildren();
  if (e.findings.length === 0) findings.append(element("li", "none"));
  for (const f of e.findings) findings.append(element("li", f.severity + " " + f.kind + ": " + f.message));
}

// 16 bytes a line: offset, hexadecimal, the printable ASCII ones.
function hexView(hex) {
  const lines = [];
  for (let at = 0; at < hex.length; at += 32) {
    const bytes = hex.slice(at, at + 32).match(/../g);
    const text = bytes.map((b) => { const c = parseInt(b, 16); return c >= 32 && c < 127 ? String.fromCharCode(c) : "."; });
    lines.push((at / 2).toString(16).padStart(8, "0") + "  " + bytes.join(" ").padEnd(48) + "  " + text.join(""));
  }
  return lines.join("\n") || "(no bytes)";
}

function moveSelection(step) {
  const lines = [...document.querySelectorAll("#rows .row")];
  const at = lines.findIndex((l) => l.getAttribute("aria-selected") === "true");
  const next = lines[Math.max(0, Math.min(lines.length - 1, at + step))];
  if (next) {
    select(Number(next.dataset.index));
    next.scrollIntoView({ block: "nearest" });
  }
}

// The tree of directories: a folder opened shows the folders below it, and
// its entries (everything below it) in the table, by a filter that names it.
function folder(dir, name, entries) {
  const item = element("li");
  item.setAttribute("role", "treeitem");
  item.setAttribute("aria-expanded", "false");
  const button = element("button", name + " (" + entries + ")");
  button.dataset.dir = dir;
  item.expand = () => {
    item.setAttribute("aria-expanded", "true");
    api("/api/tree?" + new URLSearchParams({ dir: dir })).then((r) => r.json()).then((t) => {
      const list = element("ul");
      list.setAttribute("role", "group");
      for (const d of t.dirs) list.append(folder(dir + d.name + "/", d.name, d.entries));
      item.append(list);
    });
  };
  button.addEventListener("click", () => {
    for (const b of document.querySelectorAll("#tree button")) b.removeAttribute("aria-current");
    button.setAttribute("aria-current", "true");
    const filter = document.getElementById("filter");
    filter.value = state.filter = dir;
    reorder();
    if (item.getAttribute("aria-expanded") === "true") {
      item.setAttribute("aria-expanded", "false");
      item.querySelector("ul")?.remove();
    } else {
      item.expand();
    }
  });
  item.append(button);
  return item;
}

// This page's hello every 10 s and goodbye when it closes: the server stops
// once the last page is gone.
function keepAlive() {
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  const id = Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
  const say = (what) => fetch("/api/" + what + "?page=" + id,
                              { method: "POST", keepalive: true, headers: { "X-Gorvpak-Token": token } });
  say("alive");
  setInterval(() => say("alive"), 10000);
  window.addEventListener("pagehide", () => say("bye"));
}

// Everything drawn from the archive, again: after an edit.
function refresh() {
  document.getElementById("tree").replaceChildren();
  document.getElementById("map").replaceChildren();
  summary();
  reorder();
  if (state.selected >= 0) select(state.selected);
}

function summary() {
  api("/api/archive").then((r) => r.json()).then((a) => {
    document.getElementById("title").textContent = a.archive;
    document.title = a.archive + " - gorvpak browse";
    const count = (n, word) => n + " " + word + (n === 1 ? "" : "s");
    document.getElementById("summary").textContent = a.size + " bytes, layout " + a.layout + ", " +
      count(a.entries, "entry").replace("entrys", "entries") + "; verify: " + a.broken + " broken, " +
      count(a.warnings, "warning") + ", " + count(a.notes, "note");
    const changes = document.getElementById("changes");
    changes.replaceChildren(...a.edits.map((t) => element("li", t)));
    document.getElementById("changes-section").hidden = a.edits.length === 0;
    const root = folder("", "(all)", a.entries);
    document.getElementById("tree").append(root);
    root.expand();
  });
  api("/api/map").then((r) => r.text()).then((svg) => {
    const parsed = new DOMParser().parseFromString(svg, "image/svg+xml").documentElement;
    document.getElementById("map").replaceChildren(document.importNode(parsed, true));
    state.mapAt = -1;
    document.getElementById("map-status").textContent = "";
  });
}

// The map by keyboard: with the focus on it, the arrow keys go from box to
// box (its title, what hovering shows, is told below the map), Home and End
// to the ends, Enter opens the first entry of the box.
function mapKeys() {
  const map = document.getElementById("map");
  map.addEventListener("keydown", (event) => {
    const boxes = map.querySelectorAll("#bar rect");
    if (boxes.length === 0) return;
    const steps = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 };
    let at = state.mapAt ?? -1;
    if (event.key in steps) at += steps[event.key];
    else if (event.key === "Home") at = 0;
    else if (event.key === "End") at = boxes.length - 1;
    else if (event.key === "Enter" && at >= 0 && boxes[at].dataset.first !== undefined) {
      select(Number(boxes[at].dataset.first));
      return;
    } else return;
    event.preventDefault();
    state.mapAt = at = Math.max(0, Math.min(boxes.length - 1, at));
    for (const box of map.querySelectorAll("rect.current")) box.classList.remove("current");
    boxes[at].classList.add("current");
    document.getElementById("map-status").textContent = boxes[at].querySelector("title").textContent;
  });
}

function startEditing() {
  const result = document.getElementById("edit-result");
  const replaceWith = (file) => {
    if (!file || state.shown === undefined) return;
    const comp = document.getElementById("replace-comp").checked ? "1" : "0";
    change("/api/entry/" + state.shown + "/replace?comp=" + comp, file, result);
  };
  document.getElementById("replace-file").addEventListener("change", (event) => replaceWith(event.target.files[0]));
  const detail = document.getElementById("detail");
  detail.addEventListener("dragover", (event) => { event.preventDefault(); detail.classList.add("dropping"); });
  detail.addEventListener("dragleave", () => detail.classList.remove("dropping"));
  detail.addEventListener("drop", (event) => {
    event.preventDefault();
    detail.classList.remove("dropping");
    replaceWith(event.dataTransfer.files[0]);
  });
  document.getElementById("remove").addEventListener("click", () => {
    if (state.shown === undefined) return;
    state.selected = -1;
    change("/api/entry/" + state.shown + "/remove", "", result).then(() => { detail.hidden = true; });
  });
  document.getElementById("add").addEventListener("submit", (event) => {
    event.preventDefault();
    const value = (id) => document.getElementById(id).value;
    const query = new URLSearchParams({ tag: value("add-tag"), id: value("add-id"),
                                        comp: document.getElementById("add-comp").checked ? "1" : "0" });
    if (value("add-name")) query.set("name", value("add-name"));
    change("/api/add?" + query, document.getElementById("add-file").files[0], document.getElementById("add-result"));
  });
  document.getElementById("save").href = withToken("/api/save");
}

function start() {
  startEditing();
  keepAlive();
  summary();
  mapKeys();
  document.getElementById("map").addEventListener("click", (event) => {
    const box = event.target.closest("rect[data-first]");
    if (box) select(Number(box.dataset.first));
  });
  // A filter given in the URL (?filter=...) is the first one shown.
  const filter = document.getElementById("filter");
  filter.value = state.filter = new URLSearchParams(location.search).get("filter") || "";
  let typing;
  filter.addEventListener("input", (event) => {
    clearTimeout(typing);
    typing = setTimeout(() => { state.filter = event.target.value; reorder(); }, 150);
  });
  for (const button of document.querySelectorAll(".head button")) {
    button.addEventListener("click", () => {
      const sort = button.dataset.sort;
      state.desc = state.sort === sort ? !state.desc : false;
      state.sort = sort;
      for (const b of document.querySelectorAll(".head button")) b.removeAttribute("aria-sort");
      button.setAttribute("aria-sort", state.desc ? "descending" : "ascending");
      reorder();
    });
  }
  const viewport = document.getElementById("viewport");
  viewport.addEventListener("scroll", draw);
  viewport.addEventListener("keydown", (event) => {
    if (event.key === "ArrowDown") { moveSelection(1); event.preventDefault(); }
    if (event.key === "ArrowUp") { moveSelection(-1); event.preventDefault(); }
  });
  window.addEventListener("resize", draw);
  reorder();
}

start();
