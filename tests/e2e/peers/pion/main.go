// The viewer's WebRTC end built on pion, driven by peers.mjs.
//
// Offers a data channel "av" and reports what happens on it, one JSON object
// per line on standard output; takes the answer, the agent's candidates and
// the messages to send as JSON lines on standard input (the line protocol is
// described in peers.mjs). Candidates trickle.
//
//	pion-peer [--ice JSON-LIST-OF-ICE-SERVERS] [--relay]
package main

import (
	"bufio"
	"encoding/hex"
	"encoding/json"
	"flag"
	"fmt"
	"os"
	"sync"

	"github.com/pion/logging"
	"github.com/pion/webrtc/v3"
)

var outMu sync.Mutex

func emit(msg map[string]interface{}) {
	line, err := json.Marshal(msg)
	if err != nil {
		return
	}
	outMu.Lock()
	defer outMu.Unlock()
	os.Stdout.Write(append(line, '\n'))
}

func fail(what string, err error) {
	emit(map[string]interface{}{"t": "error", "what": fmt.Sprintf("%s: %v", what, err)})
	os.Exit(1)
}

type iceServer struct {
	URLs       []string `json:"urls"`
	Username   string   `json:"username"`
	Credential string   `json:"credential"`
}

func main() {
	iceFlag := flag.String("ice", "[]", "ICE servers as JSON")
	relay := flag.Bool("relay", false, "relay candidates only")
	flag.Parse()

	var servers []iceServer
	if err := json.Unmarshal([]byte(*iceFlag), &servers); err != nil {
		fail("--ice", err)
	}
	config := webrtc.Configuration{}
	for _, s := range servers {
		config.ICEServers = append(config.ICEServers, webrtc.ICEServer{
			URLs: s.URLs, Username: s.Username, Credential: s.Credential,
			CredentialType: webrtc.ICECredentialTypePassword,
		})
	}
	if *relay {
		config.ICETransportPolicy = webrtc.ICETransportPolicyRelay
	}
	// pion logs to standard output, which carries the line protocol here.
	logs := logging.NewDefaultLoggerFactory()
	logs.Writer = os.Stderr
	settings := webrtc.SettingEngine{LoggerFactory: logs}
	pc, err := webrtc.NewAPI(webrtc.WithSettingEngine(settings)).NewPeerConnection(config)
	if err != nil {
		fail("new peer connection", err)
	}
	defer pc.Close()

	pc.OnICECandidate(func(c *webrtc.ICECandidate) {
		if c == nil {
			return
		}
		emit(map[string]interface{}{"t": "ice", "candidate": c.ToJSON()})
	})
	pc.OnConnectionStateChange(func(s webrtc.PeerConnectionState) {
		emit(map[string]interface{}{"t": "state", "state": s.String()})
	})
	dc, err := pc.CreateDataChannel("av", nil)
	if err != nil {
		fail("create data channel", err)
	}
	dc.OnOpen(func() { emit(map[string]interface{}{"t": "open"}) })
	dc.OnClose(func() { emit(map[string]interface{}{"t": "closed"}) })
	dc.OnMessage(func(m webrtc.DataChannelMessage) {
		if m.IsString {
			emit(map[string]interface{}{"t": "msg", "text": true, "data": string(m.Data)})
			return
		}
		head := m.Data
		if len(head) > 13 {
			head = head[:13]
		}
		emit(map[string]interface{}{"t": "msg", "text": false, "size": len(m.Data), "head": hex.EncodeToString(head)})
	})

	offer, err := pc.CreateOffer(nil)
	if err != nil {
		fail("create offer", err)
	}
	if err := pc.SetLocalDescription(offer); err != nil {
		fail("set local description", err)
	}
	emit(map[string]interface{}{"t": "offer", "sdp": pc.LocalDescription().SDP})

	in := bufio.NewScanner(os.Stdin)
	in.Buffer(make([]byte, 1<<20), 1<<20)
	for in.Scan() {
		var msg struct {
			T         string                   `json:"t"`
			SDP       string                   `json:"sdp"`
			Candidate *webrtc.ICECandidateInit `json:"candidate"`
			Data      string                   `json:"data"`
		}
		if len(in.Bytes()) == 0 {
			continue
		}
		if err := json.Unmarshal(in.Bytes(), &msg); err != nil {
			fail("input line", err)
		}
		switch msg.T {
		case "answer":
			if err := pc.SetRemoteDescription(webrtc.SessionDescription{Type: webrtc.SDPTypeAnswer, SDP: msg.SDP}); err != nil {
				fail("set remote description", err)
			}
		case "ice":
			if msg.Candidate != nil && msg.Candidate.Candidate != "" {
				if err := pc.AddICECandidate(*msg.Candidate); err != nil {
					emit(map[string]interface{}{"t": "error", "what": "add candidate: " + err.Error()})
				}
			}
		case "send":
			if err := dc.SendText(msg.Data); err != nil {
				emit(map[string]interface{}{"t": "error", "what": "send: " + err.Error()})
			}
		case "close":
			return
		}
	}
}
