// What shape a session description has, in the points where WebRTC stacks
// differ: the data m-line's protocol (the current "UDP/DTLS/SCTP
// webrtc-datachannel" or the older "DTLS/SCTP 5000" with "a=sctpmap"),
// candidates inside the description, BUNDLE and bundle-only, port 0.

// The m-lines with their attribute lines, and the session-level lines.
export function sections(sdp) {
  const lines = sdp.split(/\r?\n/).filter(Boolean);
  const session = [];
  const media = [];
  for (const l of lines) {
    if (l.startsWith('m=')) media.push({ m: l.slice(2), attrs: [] });
    else if (media.length) media[media.length - 1].attrs.push(l);
    else session.push(l);
  }
  return { session, media };
}

export function form(sdp) {
  const { session, media } = sections(sdp);
  const group = session.find((l) => l.startsWith('a=group:'));
  return {
    group: group ? group.slice('a=group:'.length) : 'none',
    media: media.map((s) => {
      const [kind, port, ...rest] = s.m.split(' ');
      const attr = (name) => s.attrs.find((a) => a.startsWith(`a=${name}`));
      const value = (name) => attr(name)?.slice(name.length + 3);
      return {
        kind,
        port: Number(port),
        proto: rest.join(' '),
        mid: value('mid') ?? '',
        sctpPort: value('sctp-port') ?? '',
        sctpmap: value('sctpmap') ?? '',
        maxMessageSize: value('max-message-size') ?? '',
        bundleOnly: Boolean(attr('bundle-only')),
        setup: value('setup') ?? '',
        candidates: s.attrs.filter((a) => a.startsWith('a=candidate:')).length,
        endOfCandidates: Boolean(attr('end-of-candidates')),
      };
    }),
  };
}

// One line for the log: "group BUNDLE 0; application 9 UDP/DTLS/SCTP webrtc-datachannel mid 0 ...".
export function describe(sdp) {
  const f = form(sdp);
  const m = f.media.map((x) => [
    `${x.kind} ${x.port} ${x.proto}`,
    x.mid && `mid ${x.mid}`,
    x.sctpPort && `sctp-port ${x.sctpPort}`,
    x.sctpmap && `sctpmap ${x.sctpmap}`,
    x.maxMessageSize && `max-message-size ${x.maxMessageSize}`,
    x.bundleOnly && 'bundle-only',
    x.setup && `setup ${x.setup}`,
    `${x.candidates} candidates${x.endOfCandidates ? ' + end-of-candidates' : ''}`,
  ].filter(Boolean).join(', '));
  return `group ${f.group}; ${m.join(' | ')}`;
}

// The type of a candidate line ("host", "srflx", "relay", ...).
export function candidateType(candidate) {
  return /\btyp (\S+)/.exec(candidate)?.[1] ?? '';
}

// Candidate lines inside a description.
export function candidatesIn(sdp) {
  return sdp.split(/\r?\n/).filter((l) => l.startsWith('a=candidate:')).map((l) => l.slice(2));
}
