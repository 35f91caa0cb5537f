// What the technician reads when a session does not come about. The relay and
// the agent give short English codes ("host_auth_invalid", "unknown session
// number"); the page shows a German sentence for each and keeps the code for
// the details log. Loaded before viewer.js, which uses window.refusalText.
'use strict';

(() => {
  // The relay's "error" notices and close reasons.
  const relay = {
    'unknown session number':
      'Diese Sitzungsnummer ist unbekannt oder abgelaufen. Bitte fragen Sie den Kunden nach der aktuellen Nummer.',
    'host not online': 'Der Host ist nicht online. Bitte prüfen Sie, ob das Gerät eingeschaltet und verbunden ist.',
    'the agent went offline': 'Der Agent hat die Verbindung zum Server verloren, bevor die Sitzung begann.',
  };
  // The host's answers to a host password ("host_auth_reply").
  const hostAuth = {
    host_auth_invalid: 'Das Host-Kennwort ist falsch.',
    // The host locks after 5 wrong passwords within a minute, until the
    // oldest of them is a minute old.
    host_auth_limited:
      'Zu viele falsche Host-Kennwörter. Bitte warten Sie bis zu 1 Minute und versuchen Sie es dann erneut.',
    host_auth_not_configured: 'Auf diesem Host ist kein Host-Kennwort eingerichtet.',
    host_auth_unavailable: 'Der Host kann das Host-Kennwort gerade nicht prüfen.',
  };
  // The agent's answers to a session request ("session_reply"). A refused
  // and an unanswered consent prompt give the same answer: no "message".
  const sessionReply = {
    '': 'Der Kunde hat der Sitzung nicht zugestimmt (abgelehnt oder nicht rechtzeitig beantwortet).',
    busy: 'Auf diesem Gerät laufen bereits zu viele Sitzungen.',
    host_auth_invalid: 'Die Freigabe durch das Host-Kennwort ist abgelaufen. Bitte verbinden Sie sich erneut.',
  };
  const fallback = 'Die Sitzung wurde abgelehnt.';

  // kind: 'relay', 'hostAuth' or 'sessionReply'; code: what came with it.
  window.refusalText = (kind, code) => {
    const table = { relay, hostAuth, sessionReply }[kind] || {};
    return table[code ?? ''] ?? fallback;
  };
  // A close of the viewer WebSocket that nothing explained before.
  window.closeText = (code, reason) => {
    if (relay[reason]) return relay[reason];
    if (hostAuth[reason]) return hostAuth[reason];
    if (code === 1000) return 'Sitzung beendet';
    return 'Die Verbindung zum Server wurde unterbrochen.';
  };
  window.emptyTargetText = 'Bitte geben Sie eine Sitzungsnummer oder eine Geräte-ID ein.';
})();
