// The official Phoenix JavaScript client (npm "phoenix", with "ws" as its WebSocket under Node)
// as an independent peer of the stand-in's channel socket. Arguments: <socket URL> <token>
// <topic>. One JSON object a line on standard output:
//   {"event": "open"} | {"event": "close"} | {"event": "joined", "topic"} | {"event": "join_error"}
//   {"event": "message", "name", "payload", "at_ns"}   at_ns: CLOCK_MONOTONIC on arrival
// The stand-in's certificate authority comes through NODE_EXTRA_CA_CERTS.
'use strict';
const { Socket } = require('phoenix');
const WebSocket = require('ws');

const [url, token, topic] = process.argv.slice(2);
const emit = (fields) => process.stdout.write(JSON.stringify(fields) + '\n');

const socket = new Socket(url, {
  transport: WebSocket,
  params: { token },
  heartbeatIntervalMs: 300,
  reconnectAfterMs: () => 50,
  rejoinAfterMs: () => 50,
});
socket.onOpen(() => emit({ event: 'open' }));
socket.onClose(() => emit({ event: 'close' }));
const channel = socket.channel(topic, {});
channel.onMessage = (name, payload) => {
  if (!name.startsWith('phx_') && !name.startsWith('chan_reply_')) {
    emit({ event: 'message', name, payload, at_ns: process.hrtime.bigint().toString() });
  }
  return payload;
};
// The join push is sent again on every rejoin; its hooks report each success.
channel
  .join()
  .receive('ok', () => emit({ event: 'joined', topic }))
  .receive('error', (reason) => emit({ event: 'join_error', reason }));
socket.connect();
process.stdin.on('end', () => {
  socket.disconnect(() => process.exit(0));
});
process.stdin.resume();
