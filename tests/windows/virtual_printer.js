// A loopback network printer for the Windows checks: takes one job per connection and writes it,
// byte for byte, to the file named on the command line; prints its port once it listens.
import fs from 'node:fs';
import net from 'node:net';

const [, , jobFile] = process.argv;
const server = net.createServer((socket) => {
  const chunks = [];
  socket.on('data', (chunk) => chunks.push(chunk));
  socket.on('end', () => {
    fs.writeFileSync(jobFile, Buffer.concat(chunks));
    socket.end();
  });
  socket.on('error', () => {});
});
server.listen(0, '127.0.0.1', () => console.log(server.address().port));
