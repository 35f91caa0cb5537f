// The file panel: browses the remote folders from the agent's roots,
// downloads files (with progress, saved by the browser) and uploads files
// chosen in the picker or dropped onto the page; every transfer can be
// cancelled. Loaded after viewer.js, whose send(), sendBinary() and state it
// uses; viewer.js hands it the file messages and file chunks.
'use strict';

(() => {
  const $ = (id) => document.getElementById(id);
  const CHUNK = 48 * 1024;           // upload chunk size, as the agent sends its own
  const UPLOAD_WINDOW = 4 << 20;     // bytes sent beyond the agent's last "fack"
  const BUFFER_LIMIT = 4 << 20;      // bytes waiting in the carrier before we pause
  const READ_BLOCK = 1 << 20;        // the file is read in blocks of this size
  const ACK_STEP = 256 * 1024;       // a download is acknowledged at least this often

  // For tests: window.viewerState.files.
  const files = {
    path: null,       // the folder shown; '' for the roots
    entries: [],
    error: null,      // the last "ferr" of a listing
    transfers: {},    // id -> {kind, name, size, done, state, text, path, sha256}
  };
  window.viewerState.files = files;

  let nextId = 1;
  const downloads = new Map();  // id -> {name, size, received, acked, parts}
  const uploads = new Map();    // id -> {file, sent, acked, cancelled, wake}

  // ---------------------------------------------------------------- listing

  function sepOf(path) {
    return /^[A-Za-z]:\\/.test(path) || path.startsWith('\\\\') ? '\\' : '/';
  }
  function join(path, name) {
    const sep = sepOf(path);
    return path.endsWith(sep) ? path + name : path + sep + name;
  }
  // The parent folder, or '' (the roots) above a drive or the root.
  function parent(path) {
    const sep = sepOf(path);
    const at = path.lastIndexOf(sep);
    if (at < 0 || path === '/' || /^[A-Za-z]:\\$/.test(path)) return '';
    const up = path.slice(0, at);
    if (up === '') return '/';
    if (/^[A-Za-z]:$/.test(up)) return up + '\\';
    return up;
  }

  function list(path) {
    window.viewer.send({ t: 'ls', path });
    $('filePath').textContent = (path || 'Laufwerke und Ordner') + ' …';
  }

  function human(n) {
    if (n < 1024) return `${n} B`;
    if (n < 1 << 20) return `${(n / 1024).toFixed(1)} KB`;
    if (n < 1 << 30) return `${(n / (1 << 20)).toFixed(1)} MB`;
    return `${(n / (1 << 30)).toFixed(2)} GB`;
  }

  function showListing(msg) {
    files.path = msg.path || '';
    files.entries = msg.entries || [];
    files.error = null;
    $('filePath').textContent = files.path || 'Laufwerke und Ordner';
    $('filePath').title = files.path;
    $('fileUp').disabled = files.path === '';
    const items = files.entries.map((e) => {
      const li = document.createElement('li');
      li.className = e.dir ? 'dir' : 'file';
      const name = document.createElement('span');
      name.className = 'name';
      name.textContent = e.name;
      li.append(name);
      if (!e.dir) {
        const size = document.createElement('span');
        size.className = 'size';
        size.textContent = human(e.size || 0);
        li.append(size);
      }
      // Roots carry their full path as the name.
      const full = files.path === '' ? e.name : join(files.path, e.name);
      li.title = full;
      li.addEventListener('dblclick', () => (e.dir ? list(full) : download(full)));
      li.addEventListener('click', () => {
        if (e.dir) list(full);
      });
      if (!e.dir) {
        const get = document.createElement('button');
        get.type = 'button';
        get.textContent = 'Herunterladen';
        get.addEventListener('click', (ev) => {
          ev.stopPropagation();
          download(full);
        });
        li.append(get);
      }
      return li;
    });
    $('fileList').replaceChildren(...items);
  }

  // ---------------------------------------------------------------- transfers

  function addTransfer(id, kind, name, size) {
    const t = { kind, name, size, done: 0, state: 'running', text: '', path: '', sha256: '', redraw: 0 };
    files.transfers[id] = t;
    const li = document.createElement('li');
    li.id = `transfer-${id}`;
    const label = document.createElement('span');
    label.className = 'label';
    const bar = document.createElement('progress');
    bar.max = Math.max(size, 1);
    bar.value = 0;
    const cancel = document.createElement('button');
    cancel.type = 'button';
    cancel.textContent = 'Abbrechen';
    cancel.addEventListener('click', () => cancelTransfer(id));
    li.append(label, bar, cancel);
    $('transfers').prepend(li);
    t.ui = { li, label, bar, cancel };
    Object.defineProperty(t, 'ui', { enumerable: false });
    updateTransfer(id);
    return t;
  }

  // Progress redraws at most every 100 ms per transfer: thousands of chunks
  // must not mean thousands of layouts.
  function progress(id) {
    const t = files.transfers[id];
    if (!t || t.redraw) return;
    t.redraw = setTimeout(() => {
      t.redraw = 0;
      updateTransfer(id);
    }, 100);
  }

  function updateTransfer(id) {
    const t = files.transfers[id];
    if (!t) return;
    const arrow = t.kind === 'download' ? '↓' : '↑';
    let what = `${human(t.done)} / ${human(t.size)}`;
    if (t.state === 'done') what = t.kind === 'download' ? 'gespeichert' : `abgelegt: ${t.path}`;
    if (t.state === 'failed') what = `Fehler: ${t.text}`;
    if (t.state === 'cancelled') what = 'abgebrochen';
    t.ui.label.textContent = `${arrow} ${t.name} – ${what}`;
    t.ui.label.title = t.ui.label.textContent;
    t.ui.label.className = 'label ' + (t.state === 'done' ? 'done' : t.state === 'failed' ? 'failed' : '');
    t.ui.bar.value = t.state === 'done' ? t.ui.bar.max : t.done;
    t.ui.cancel.disabled = t.state !== 'running';
  }

  function finish(id, state, text) {
    const t = files.transfers[id];
    if (!t || t.state !== 'running') return;
    t.state = state;
    if (text) t.text = text;
    updateTransfer(id);
  }

  function cancelTransfer(id) {
    window.viewer.send({ t: 'fcancel', id });
    downloads.delete(id);
    const up = uploads.get(id);
    if (up) {
      up.cancelled = true;
      if (up.wake) up.wake();
      uploads.delete(id);
    }
    finish(id, 'cancelled');
  }

  // Downloads: the agent announces the file with "fput", sends chunks and
  // ends with "fend"; this side acknowledges what has arrived.
  function download(path) {
    const id = nextId++;
    const name = path.slice(path.lastIndexOf(sepOf(path)) + 1);
    downloads.set(id, { name, size: 0, received: 0, acked: 0, parts: [] });
    addTransfer(id, 'download', name, 0);
    window.viewer.send({ t: 'fget', id, path });
    return id;
  }

  function onChunk(id, data) {
    const d = downloads.get(id);
    if (!d) return;
    d.parts.push(data.slice());
    d.received += data.length;
    if (d.received - d.acked >= ACK_STEP) {
      d.acked = d.received;
      window.viewer.send({ t: 'fack', id, size: d.received });
    }
    files.transfers[id].done = d.received;
    progress(id);
  }

  async function downloadDone(id, msg) {
    const d = downloads.get(id);
    if (!d) return;
    downloads.delete(id);
    const t = files.transfers[id];
    if ((msg.size || 0) !== d.received) {
      finish(id, 'failed', `unvollständig (${d.received} von ${msg.size || 0} Bytes)`);
      return;
    }
    const blob = new Blob(d.parts, { type: 'application/octet-stream' });
    d.parts = [];
    if (crypto.subtle) t.sha256 = hex(await crypto.subtle.digest('SHA-256', await blob.arrayBuffer()));
    const a = document.createElement('a');
    a.href = URL.createObjectURL(blob);
    a.download = d.name;
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(a.href), 60000);
    finish(id, 'done');
  }

  function hex(buf) {
    return [...new Uint8Array(buf)].map((b) => b.toString(16).padStart(2, '0')).join('');
  }

  // Uploads: "fput", chunks within the window of the agent's "fack", "fend";
  // the agent answers "fdone" or "ferr".
  // clip: {seq} for a file pasted into the remote clipboard (clip.js).
  function upload(file, clip) {
    const id = nextId++;
    const up = { file, sent: 0, acked: 0, cancelled: false, wake: null };
    uploads.set(id, up);
    addTransfer(id, 'upload', file.name, file.size);
    const put = { t: 'fput', id, name: file.name, size: file.size };
    if (clip) Object.assign(put, { clip: true, seq: clip.seq });
    window.viewer.send(put);
    pump(id, up).catch((err) => {
      uploads.delete(id);
      finish(id, 'failed', String(err));
    });
    return id;
  }

  const pause = (up, ms) =>
    new Promise((resolve) => {
      up.wake = resolve;
      setTimeout(resolve, ms);
    });

  async function pump(id, up) {
    const header = new Uint8Array(5);
    header[0] = 3;
    new DataView(header.buffer).setUint32(1, id);
    let block = new Uint8Array(0), blockAt = 0;  // the block read last and where it starts
    while (up.sent < up.file.size) {
      if (up.cancelled) return;
      if (up.sent - up.acked > UPLOAD_WINDOW) {
        await pause(up, 50);  // a "fack" wakes it earlier
        continue;
      }
      if (up.sent >= blockAt + block.length) {
        blockAt = up.sent;
        block = new Uint8Array(await up.file.slice(blockAt, Math.min(blockAt + READ_BLOCK, up.file.size)).arrayBuffer());
        if (up.cancelled) return;
      }
      const end = Math.min(up.sent + CHUNK, blockAt + block.length);
      const msg = new Uint8Array(5 + end - up.sent);
      msg.set(header);
      msg.set(block.subarray(up.sent - blockAt, end - blockAt), 5);
      const buffered = window.viewer.sendBinary(msg);
      if (buffered < 0) throw new Error('keine Verbindung');
      up.sent = end;
      if (buffered > BUFFER_LIMIT) await pause(up, 4);
    }
    if (!up.cancelled) window.viewer.send({ t: 'fend', id });
  }

  function uploadAcked(id, size) {
    const up = uploads.get(id);
    if (!up) return;
    up.acked = Math.max(up.acked, size);
    if (up.wake) up.wake();
    files.transfers[id].done = up.acked;
    progress(id);
  }

  // ---------------------------------------------------------------- messages

  window.fileMessage = (msg) => {
    switch (msg.t) {
      case 'lsr':
        showListing(msg);
        break;
      case 'fput': {  // a download begins
        const d = downloads.get(msg.id);
        if (!d) return;
        d.size = msg.size || 0;
        const t = files.transfers[msg.id];
        t.size = d.size;
        t.name = msg.name || d.name;
        d.name = t.name;
        t.ui.bar.max = Math.max(d.size, 1);
        updateTransfer(msg.id);
        break;
      }
      case 'fend':
        downloadDone(msg.id, msg);
        break;
      case 'fack':
        uploadAcked(msg.id, msg.size || 0);
        break;
      case 'fdone': {
        const t = files.transfers[msg.id];
        uploads.delete(msg.id);
        if (!t) return;
        t.path = msg.path || '';
        t.done = t.size;
        finish(msg.id, 'done');
        break;
      }
      case 'ferr':
        if (msg.id && files.transfers[msg.id]) {
          downloads.delete(msg.id);
          const up = uploads.get(msg.id);
          if (up) up.cancelled = true;
          uploads.delete(msg.id);
          finish(msg.id, 'failed', msg.text);
        } else if (!msg.id) {
          files.error = { path: msg.path || '', text: msg.text };
          $('filePath').textContent = `${msg.path || 'Laufwerke'}: ${msg.text}`;
        }
        break;
    }
  };
  window.fileChunk = onChunk;

  window.filesStart = (hello) => {
    if (!hello.caps || !hello.caps.files) return;
    $('files').hidden = false;
    list('');
  };

  // ---------------------------------------------------------------- page

  $('fileUp').addEventListener('click', () => {
    if (files.path !== null && files.path !== '') list(parent(files.path));
  });
  $('uploadPicker').addEventListener('change', (e) => {
    for (const f of e.target.files) upload(f);
    e.target.value = '';
  });
  // Files dropped anywhere on the page go up; the browser must not open them.
  let depth = 0;
  document.addEventListener('dragenter', (e) => {
    if (!e.dataTransfer || ![...e.dataTransfer.types].includes('Files')) return;
    depth++;
    document.body.classList.add('dragging');
  });
  document.addEventListener('dragleave', () => {
    if (depth > 0 && --depth === 0) document.body.classList.remove('dragging');
  });
  document.addEventListener('dragover', (e) => {
    if (e.dataTransfer && [...e.dataTransfer.types].includes('Files')) e.preventDefault();
  });
  document.addEventListener('drop', (e) => {
    depth = 0;
    document.body.classList.remove('dragging');
    if (!e.dataTransfer || !e.dataTransfer.files.length) return;
    e.preventDefault();
    if ($('files').hidden) return;  // no session with files
    for (const f of e.dataTransfer.files) upload(f);
  });

  window.viewer.files = { list, download, upload, cancel: cancelTransfer, parent };
})();
