// Clipboard text both ways (through the browser's clipboard where the page
// may use it, otherwise the text box), files pasted into the remote
// clipboard, the files the agent's clipboard offers, and dragging files out
// of the remote screen. Loaded after viewer.js and files.js.
'use strict';

(() => {
  const $ = (id) => document.getElementById(id);
  const LIMIT = 1048576;  // bytes of text either way

  // For tests: window.viewerState.clip.
  const clip = {
    remote: null,     // the last text the agent sent
    offers: [],       // the files of the last "clipfiles"
    drags: [],        // answers to our drag requests
    browser: 'unknown',  // whether writing the browser's clipboard worked
  };
  window.viewerState.clip = clip;

  let batch = 0;      // clipboard paste number ("seq")
  let dragId = 0;
  let dragAsked = false;  // one request per press of the left button

  const bytes = (s) => new TextEncoder().encode(s).length;

  function sendText(text) {
    if (bytes(text) > LIMIT) {
      $('clipNote').textContent = 'Text zu lang (höchstens 1 MiB)';
      return false;
    }
    window.viewer.send({ t: 'clip', text });
    $('clipNote').textContent = 'Gesendet';
    return true;
  }

  async function fromBrowser() {
    try {
      const text = await navigator.clipboard.readText();
      $('clipText').value = text;
      sendText(text);
    } catch {
      $('clipNote').textContent = 'Kein Zugriff auf die Zwischenablage, bitte Text ins Feld einfügen';
    }
  }

  async function toBrowser(text) {
    $('clipText').value = text;
    try {
      await navigator.clipboard.writeText(text);
      clip.browser = 'written';
    } catch {
      clip.browser = 'denied';  // the text box holds it
    }
  }

  function pasteFiles(list) {
    batch++;
    for (const f of list) window.viewer.files.upload(f, { seq: batch });
  }

  function showOffers(files, title) {
    const ul = $('clipOffers');
    ul.replaceChildren(
      ...files.map((f) => {
        const li = document.createElement('li');
        const b = document.createElement('button');
        b.type = 'button';
        b.textContent = `${f.name} herunterladen`;
        b.addEventListener('click', () => window.viewer.files.download(f.path));
        li.append(b);
        return li;
      }),
    );
    $('clipOffersTitle').textContent = files.length ? title : '';
  }

  // Returns true when the message was ours.
  window.clipMessage = (msg) => {
    switch (msg.t) {
      case 'clip':
        clip.remote = msg.text || '';
        toBrowser(clip.remote);
        return true;
      case 'clipfiles':
        clip.offers = msg.files || [];
        showOffers(clip.offers, 'Dateien in der Zwischenablage des Kunden');
        return true;
      case 'drag-offer': {
        const files = msg.files || [];
        clip.drags.push({ id: msg.id, files, text: msg.text || '' });
        if (msg.text) $('clipNote').textContent = msg.text;
        // The dragged files come like downloads.
        for (const f of files) window.viewer.files.download(f.path);
        return true;
      }
    }
    return false;
  };

  window.clipStart = (hello) => {
    if (!hello.caps || !hello.caps.clipboard) return;
    $('clip').hidden = false;
    clip.dragExport = Boolean(hello.caps.dragExport);
  };

  $('clipSend').addEventListener('click', () => sendText($('clipText').value));
  $('clipRead').addEventListener('click', fromBrowser);
  $('clipFiles').addEventListener('change', (e) => {
    pasteFiles([...e.target.files]);
    e.target.value = '';
  });

  // Dragging out: the left button pressed on the remote screen and the
  // pointer leaving the canvas asks the agent what the remote drag carries.
  const canvas = $('canvas');
  canvas.addEventListener('pointerdown', (e) => {
    if (e.button === 0) dragAsked = false;
  });
  canvas.addEventListener('pointermove', (e) => {
    if (!clip.dragExport || dragAsked || !(e.buttons & 1)) return;
    if (window.viewerState.status !== 'connected') return;
    const r = canvas.getBoundingClientRect();
    const inside = e.clientX >= r.left && e.clientX < r.right && e.clientY >= r.top && e.clientY < r.bottom;
    if (inside) return;
    dragAsked = true;
    window.viewer.send({ t: 'drag-request', id: ++dragId });
  });

  window.viewer.clip = { sendText, pasteFiles };
})();
