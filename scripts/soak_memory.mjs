// Memory over a long session: one engine process plays many games against
// itself ("ucinewgame" between games) and its resident size is read after
// each game. The run passes when every move is legal, no search hangs, the
// process lives to the end, and the resident size after the last game is
// within the margin of the size after the first few games.
//
//   node soak_memory.mjs --engine /path/quelt [--games 500] [--movetime 10 |
//        --nodes N] [--warmup 5] [--margin-mb 8] [--openings file.epd]
//        [--opt Name=Value ...] [--json out.json]
//
// Run it from a folder where chessops is installed: the copy of the match
// referee's folder that scripts/soak.sh sets up (build/soak-tools);
// it needs Linux's /proc for the resident size.
import { spawn } from 'child_process';
import { readFileSync, writeFileSync } from 'fs';
import { Chess, normalizeMove } from 'chessops/chess';
import { parseFen, makeFen, INITIAL_FEN } from 'chessops/fen';
import { parseUci } from 'chessops/util';

function parseArgs(argv) {
  const a = { games: 500, movetime: 10, nodes: null, warmup: 5, 'margin-mb': 8, opt: [] };
  for (let i = 0; i < argv.length; i++) {
    const k = argv[i].replace(/^--/, '');
    if (k === 'opt') a.opt.push(argv[++i]); else a[k] = argv[++i];
  }
  if (!a.engine) { console.error('usage: node soak_memory.mjs --engine PATH [options]'); process.exit(2); }
  return a;
}

const args = parseArgs(process.argv.slice(2));
const p = spawn(args.engine, [], { stdio: ['pipe', 'pipe', 'inherit'] });
let dead = null;
const waiters = [];
let buf = '';
p.stdout.on('data', d => {
  buf += d.toString();
  let i;
  while ((i = buf.indexOf('\n')) >= 0) {
    const line = buf.slice(0, i).replace(/\r$/, '');
    buf = buf.slice(i + 1);
    for (const w of [...waiters]) if (w.pred(line)) { waiters.splice(waiters.indexOf(w), 1); clearTimeout(w.t); w.resolve(line); }
  }
});
p.on('exit', (code, sig) => { dead = { code, sig }; for (const w of waiters) w.reject(new Error(`engine exited ${code} ${sig}`)); });
const send = s => p.stdin.write(s + '\n');
const wait = (pred, ms) => new Promise((resolve, reject) => {
  if (dead) return reject(new Error('engine dead'));
  const w = { pred, resolve, reject };
  w.t = setTimeout(() => { waiters.splice(waiters.indexOf(w), 1); reject(new Error('timeout')); }, ms);
  waiters.push(w);
});
const rssKb = () => +readFileSync(`/proc/${p.pid}/status`, 'utf8').match(/VmRSS:\s+(\d+)/)[1];
const keyOf = pos => makeFen(pos.toSetup()).split(' ').slice(0, 4).join(' ');

let openings = [INITIAL_FEN];
if (args.openings) openings = readFileSync(args.openings, 'utf8').split('\n').map(s => s.trim()).filter(Boolean)
  .map(l => { const f = l.split(' '); return f.length >= 6 && /^\d+$/.test(f[4]) ? f.slice(0, 6).join(' ') : f.slice(0, 4).join(' ') + ' 0 1'; });
const go = args.nodes ? `go nodes ${args.nodes}` : `go movetime ${args.movetime}`;

async function playGame(startFen) {
  send('ucinewgame');
  send('isready');
  await wait(l => l === 'readyok', 30000);
  const pos = Chess.fromSetup(parseFen(startFen).unwrap()).unwrap();
  const moves = [];
  const reps = new Map([[keyOf(pos), 1]]);
  for (let ply = 0; ply < 400; ply++) {
    send(`position fen ${startFen}` + (moves.length ? ' moves ' + moves.join(' ') : ''));
    send(go);
    const line = await wait(l => l.startsWith('bestmove'), 30000);
    const uci = line.split(/\s+/)[1];
    let mv = uci && parseUci(uci);
    if (mv) mv = normalizeMove(pos, mv);
    if (!mv || !pos.isLegal(mv)) throw new Error(`illegal move ${uci} after ${moves.join(' ')} from ${startFen}`);
    moves.push(uci);
    pos.play(mv);
    const k = keyOf(pos);
    reps.set(k, (reps.get(k) || 0) + 1);
    if (pos.outcome() || pos.halfmoves >= 100 || reps.get(k) >= 3) break;
  }
  return moves.length;
}

async function main() {
  send('uci');
  await wait(l => l === 'uciok', 10000);
  for (const o of args.opt) { const i = o.indexOf('='); send(`setoption name ${o.slice(0, i).replace(/_/g, ' ')} value ${o.slice(i + 1)}`); }
  send('isready');
  await wait(l => l === 'readyok', 30000);
  const samples = [];
  let fault = null;
  for (let g = 0; g < +args.games; g++) {
    try {
      const plies = await playGame(openings[g % openings.length]);
      samples.push({ game: g + 1, plies, rssKb: rssKb() });
      if ((g + 1) % 50 === 0) console.error(`game ${g + 1}: ${plies} plies, resident ${(samples.at(-1).rssKb / 1024).toFixed(1)} MB`);
    } catch (err) {
      fault = `game ${g + 1}: ${dead ? 'crash ' + JSON.stringify(dead) : err.message}`;
      break;
    }
  }
  const warm = samples[Math.min(+args.warmup, samples.length) - 1];
  const last = samples.at(-1);
  const peak = samples.reduce((m, s) => Math.max(m, s.rssKb), 0);
  const growthMb = warm && last ? (last.rssKb - warm.rssKb) / 1024 : NaN;
  const ok = !fault && samples.length === +args.games && growthMb <= +args['margin-mb'];
  const summary = { games: samples.length, fault, warmupGame: warm?.game, warmupRssMb: warm && warm.rssKb / 1024,
                    finalRssMb: last && last.rssKb / 1024, peakRssMb: peak / 1024, growthMb, marginMb: +args['margin-mb'], ok, samples };
  if (args.json) writeFileSync(args.json, JSON.stringify(summary, null, 1));
  console.log(`memory soak: ${samples.length} games in one process${fault ? ', FAULT ' + fault : ''}; resident after game ${warm?.game}: ` +
              `${summary.warmupRssMb?.toFixed(1)} MB, after the last: ${summary.finalRssMb?.toFixed(1)} MB, peak ${summary.peakRssMb.toFixed(1)} MB; ` +
              `growth ${growthMb.toFixed(1)} MB (margin ${args['margin-mb']} MB): ${ok ? 'PASS' : 'FAIL'}`);
  send('quit');
  setTimeout(() => { try { p.kill('SIGKILL'); } catch {} process.exit(ok ? 0 : 1); }, 1000);
}
main();
