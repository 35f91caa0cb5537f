// The installed hosts the server knows, with their online state, to pick
// from instead of typing a device id. Only the dev server offers the list
// ("/api/dev/hosts"); without it the picker stays hidden.
'use strict';

(() => {
  const picker = document.getElementById('hostPicker');
  const list = document.getElementById('hostList');
  const REFRESH_MS = 5000;

  function show(hosts) {
    const chosen = list.value;
    const first = document.createElement('option');
    first.value = '';
    first.textContent = hosts.length ? 'Gerät wählen …' : 'Keine Geräte registriert';
    list.replaceChildren(first, ...hosts.map((h) => {
      const o = document.createElement('option');
      o.value = h.device_id;
      o.dataset.online = h.online ? '1' : '0';
      o.textContent = `${h.online ? '● online' : '○ offline'} · ${h.hostname || 'unbekannt'} (${h.device_id})`;
      return o;
    }));
    list.value = hosts.some((h) => h.device_id === chosen) ? chosen : '';
    picker.hidden = false;
  }

  async function refresh() {
    try {
      const r = await fetch('/api/dev/hosts', { cache: 'no-store' });
      if (!r.ok) return;
      const doc = await r.json();
      if (Array.isArray(doc.hosts)) show(doc.hosts);
    } catch {
      // Not the dev server, or it is gone for now: the picker keeps what it showed.
    }
  }

  list.addEventListener('change', () => {
    if (!list.value) return;
    document.getElementById('host').value = list.value;
    document.getElementById('code').value = '';
    document.getElementById('hostpw').focus();
  });

  refresh();
  setInterval(refresh, REFRESH_MS);
})();
