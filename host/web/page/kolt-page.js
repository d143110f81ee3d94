// The page around the program: the canvas, the keyboard and the touch
// keys, the sound graph, the board's receiver and the downloads. The program
// (kolt-apply.js and its .wasm) calls in through Module.koltPage; nothing
// here talks to any server but the one the page came from.
(function () {
  'use strict';
  const kHeight = 400;
  const kMaxPrescale = 8;
  // The build names the assets after their contents (index.html says which).
  const me = document.currentScript;
  const assets = {
    program: me.dataset.program || 'kolt-apply.js',
    wasm: me.dataset.wasm || 'kolt-apply.wasm',
    worklet: me.dataset.worklet || 'audio-worklet.js',
  };

  // What the page has done so far, for anyone who asks (the browser tests).
  const status = {
    framesPresented: 0,
    firstFrameMs: null,
    audio: { kind: 'none', state: 'off', rate: 0, pushed: 0, played: 0, peak: 0, underruns: 0 },
    saved: [],
    ended: null,
    // The board's receiver: its address, what it answered for each file.
    board: { receiver: null, sent: [], page: null },
  };
  window.koltStatus = status;

  const screen = document.getElementById('screen');
  const stage = document.getElementById('stage');
  const message = document.getElementById('message');
  const savedList = document.getElementById('saved');
  const typing = document.getElementById('typing');
  const boardPage = document.getElementById('board');
  const touch = navigator.maxTouchPoints > 0 || window.matchMedia('(pointer: coarse)').matches;
  if (touch) document.body.classList.add('touch');
  // The picture on the screen as 25 strips, one a text row: a change
  // repaints only the strips it touches, and a browser drawing in software
  // then copies only those to the screen, not the whole picture.
  const kStrips = 25;
  const strips = [];
  for (let i = 0; i < kStrips; ++i) {
    const c = document.createElement('canvas');
    c.style.position = 'absolute';
    c.style.left = '0';
    screen.append(c);
    strips.push({ canvas: c, ctx: c.getContext('2d', { alpha: false }), top: 0, height: 0 });
  }
  let screenW = 1, screenH = 1;  // device pixels
  const source = document.createElement('canvas');
  source.width = 720;
  source.height = kHeight;
  const sourceCtx = source.getContext('2d', { alpha: false });
  const prescale = document.createElement('canvas');
  const prescaleCtx = prescale.getContext('2d', { alpha: false });
  let pictureWidth = 720;
  let image = null;
  let prescaleStale = true;

  // The picture as the window shows it: the 4:3 shape of the monitor,
  // letterboxed, through an integer nearest-neighbour prescale and then a
  // smooth step to the canvas's device pixels, so it stays sharp at any size.
  function layout() {
    const dpr = window.devicePixelRatio || 1;
    const boxW = stage.clientWidth, boxH = stage.clientHeight;
    let w = boxW, h = Math.floor(boxW * 3 / 4);
    if (h > boxH) {
      h = boxH;
      w = Math.floor(boxH * 4 / 3);
    }
    screen.style.width = w + 'px';
    screen.style.height = h + 'px';
    const pw = Math.max(1, Math.round(w * dpr)), ph = Math.max(kStrips, Math.round(h * dpr));
    screenW = pw;
    screenH = ph;
    for (let i = 0; i < kStrips; ++i) {
      const s = strips[i];
      s.top = Math.round(i * ph / kStrips);
      s.height = Math.round((i + 1) * ph / kStrips) - s.top;
      if (s.canvas.width !== pw) s.canvas.width = pw;
      if (s.canvas.height !== s.height) s.canvas.height = s.height;
      s.canvas.style.top = s.top / dpr + 'px';
      s.canvas.style.width = w + 'px';
      s.canvas.style.height = s.height / dpr + 'px';
    }
    prescaleStale = true;
    draw();
  }

  // Scan lines y .. y + lines - 1 of the picture (all of it by default)
  // through the prescale onto the canvas; a line more each side, which the
  // smooth step reads.
  function draw(y = 0, lines = kHeight) {
    if (!image) return;
    const fx = Math.min(kMaxPrescale, Math.max(1, Math.ceil(screenW / pictureWidth)));
    const fy = Math.min(kMaxPrescale, Math.max(1, Math.ceil(screenH / kHeight)));
    if (prescaleStale || prescale.width !== pictureWidth * fx || prescale.height !== kHeight * fy) {
      if (prescale.width !== pictureWidth * fx) prescale.width = pictureWidth * fx;
      if (prescale.height !== kHeight * fy) prescale.height = kHeight * fy;
      prescaleStale = false;
      y = 0;
      lines = kHeight;
    }
    prescaleCtx.imageSmoothingEnabled = false;
    prescaleCtx.drawImage(source, 0, y, pictureWidth, lines, 0, y * fy, pictureWidth * fx, lines * fy);
    const top = Math.max(0, y - 1), bottom = Math.min(kHeight, y + lines + 1);
    const sy = screenH / kHeight;
    const dy0 = Math.floor(top * sy), dy1 = Math.min(screenH, Math.ceil(bottom * sy));
    const py = prescale.height / screenH;
    for (const s of strips) {
      if (s.top >= dy1 || s.top + s.height <= dy0) continue;
      s.ctx.imageSmoothingEnabled = true;
      s.ctx.imageSmoothingQuality = 'low';
      s.ctx.drawImage(prescale, 0, s.top * py, prescale.width, s.height * py, 0, 0, screenW, s.height);
    }
  }

  // --- sound -----------------------------------------------------------
  let audioCtx = null, node = null, analyser = null, audioReady = false;
  let fallbackQueue = [], fallbackOffset = 0;

  async function startAudio() {
    if (audioCtx) {
      if (audioCtx.state === 'suspended') audioCtx.resume();
      return;
    }
    const AC = window.AudioContext || window.webkitAudioContext;
    if (!AC) return;
    audioCtx = new AC();
    status.audio.state = 'starting';
    analyser = audioCtx.createAnalyser();
    analyser.fftSize = 2048;
    try {
      if (!audioCtx.audioWorklet) throw new Error('no AudioWorklet (the page is not on https or localhost)');
      await audioCtx.audioWorklet.addModule(assets.worklet);
      node = new AudioWorkletNode(audioCtx, 'kolt-sound', { numberOfInputs: 0, outputChannelCount: [1] });
      node.port.onmessage = (e) => {
        status.audio.played = e.data.played;
        status.audio.peak = Math.max(status.audio.peak, e.data.peak);
        status.audio.underruns = e.data.underruns;
      };
      status.audio.kind = 'worklet';
    } catch (err) {
      // Older browsers and plain-http pages: the same queue on the page's thread.
      console.warn('kolt-apply: ' + err.message + '; using a ScriptProcessorNode');
      node = audioCtx.createScriptProcessor(2048, 0, 1);
      node.onaudioprocess = (e) => playFallback(e.outputBuffer.getChannelData(0));
      status.audio.kind = 'script-processor';
    }
    node.connect(audioCtx.destination);
    node.connect(analyser);
    if (audioCtx.state === 'suspended') await audioCtx.resume();
    audioReady = true;
    status.audio.rate = audioCtx.sampleRate;
    status.audio.state = audioCtx.state;
    audioCtx.onstatechange = () => {
      status.audio.state = audioCtx.state;
      soundStarted();
    };
    soundStarted();
  }

  function playFallback(out) {
    let i = 0;
    while (i < out.length && fallbackQueue.length) {
      const chunk = fallbackQueue[0];
      const n = Math.min(out.length - i, chunk.length - fallbackOffset);
      out.set(chunk.subarray(fallbackOffset, fallbackOffset + n), i);
      i += n;
      fallbackOffset += n;
      if (fallbackOffset === chunk.length) {
        fallbackQueue.shift();
        fallbackOffset = 0;
      }
    }
    status.audio.played += i;
    for (let k = 0; k < i; ++k) status.audio.peak = Math.max(status.audio.peak, Math.abs(out[k]));
    if (i < out.length) status.audio.underruns++;
    out.fill(0, i);
    // A hidden page stops rendering; do not let old sound pile up.
    while (fallbackQueue.length > 8) fallbackQueue.shift();
  }

  // The level the graph puts out right now (root mean square, 0 to 1).
  status.measureAudio = function () {
    if (!analyser) return 0;
    const data = new Float32Array(analyser.fftSize);
    analyser.getFloatTimeDomainData(data);
    let sum = 0;
    for (const v of data) sum += v * v;
    return Math.sqrt(sum / data.length);
  };

  // The picture as the program drew it (RGBA, base64) and where the canvas
  // is, for checks from outside; and the page as text.
  status.picture = function () {
    const data = sourceCtx.getImageData(0, 0, pictureWidth, kHeight).data;
    let text = '';
    for (let i = 0; i < data.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, data.subarray(i, i + 0x8000));
    }
    return { width: pictureWidth, height: kHeight, rgba: btoa(text) };
  };
  status.canvasRect = function () {
    const r = screen.getBoundingClientRect();
    return { x: r.x, y: r.y, width: r.width, height: r.height, dpr: window.devicePixelRatio || 1 };
  };
  status.pageText = () => Module.UTF8ToString(Module._kolt_page_text());
  status.modelMs = () => Module._kolt_model_ms();

  // --- keys ------------------------------------------------------------
  let keyBuffer = 0;
  function withString(text, f) {
    const size = Module.lengthBytesUTF8(text) + 1;
    const small = size <= 256;
    if (small && !keyBuffer) keyBuffer = Module._malloc(256);
    const ptr = small ? keyBuffer : Module._malloc(size);
    Module.stringToUTF8(text, ptr, size);
    try {
      return f(ptr);
    } finally {
      if (!small) Module._free(ptr);
    }
  }

  let running = false;
  let lastSoundMs = 0;
  let resting = false;  // the sound graph stopped for silence
  // A pending idle wait ends early on any input.
  let wake = null;
  function woken() {
    if (wake) wake();
  }
  function sendKey(key, mods = 0) {
    woken();
    return running && withString(key, (p) => Module._kolt_key_down(p, mods));
  }
  function sendText(text) {
    woken();
    if (running && text) withString(text, (p) => Module._kolt_paste(p));
  }

  document.addEventListener('keydown', (e) => {
    startAudio();
    // A virtual keyboard or an IME says nothing here (229): its input events bring the text.
    if (!running || e.isComposing || e.keyCode === 229 || e.key === 'Unidentified') return;
    const mods = (e.ctrlKey ? 1 : 0) | (e.altKey ? 2 : 0) | (e.shiftKey ? 4 : 0) | (e.metaKey ? 8 : 0);
    if (sendKey(e.key, mods)) e.preventDefault();
  });
  document.addEventListener('paste', (e) => {
    if (!running) return;
    const text = (e.clipboardData || window.clipboardData).getData('text');
    sendText(text);
    e.preventDefault();
  });

  // The field for on-screen keyboards: what they type becomes keys, and the
  // field stays empty.
  typing.addEventListener('beforeinput', (e) => {
    switch (e.inputType) {
      case 'insertText':
      case 'insertReplacementText':
      case 'insertFromPaste':
        sendText(e.data !== null ? e.data : (e.dataTransfer ? e.dataTransfer.getData('text') : ''));
        break;
      case 'insertLineBreak':
      case 'insertParagraph':
        sendKey('Enter');
        break;
      case 'deleteContentBackward':
        sendKey('Backspace');
        break;
      case 'deleteContentForward':
        sendKey('Delete');
        break;
      default:
        return;  // a composition: its end brings the text
    }
    e.preventDefault();
  });
  typing.addEventListener('compositionend', (e) => {
    sendText(e.data);
    typing.value = '';
  });
  typing.addEventListener('input', (e) => {
    // What got past beforeinput (browsers that do not cancel it).
    if (!e.isComposing && typing.value) {
      sendText(typing.value);
      typing.value = '';
    }
  });
  typing.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') e.preventDefault();  // no form to submit, no line break
  });

  for (const button of document.querySelectorAll('#keys button')) {
    // The field keeps the focus, so the on-screen keyboard stays up.
    button.addEventListener('pointerdown', (e) => e.preventDefault());
    button.addEventListener('click', () => {
      startAudio();
      sendKey(button.dataset.key);
    });
  }

  // A tap or click on the picture is a key where the program waits for any key.
  stage.addEventListener('pointerdown', (e) => {
    startAudio();
    if (!touch) screen.focus();
    if (running && Module._kolt_waiting_for_any_key()) {
      sendKey('Enter');
      e.preventDefault();
    }
  });
  document.addEventListener('pointerdown', () => startAudio());
  window.addEventListener('resize', layout);
  // A hidden page gets no display refreshes, so the program waits; the sound
  // graph waits with it.
  document.addEventListener('visibilitychange', () => {
    woken();
    if (!audioReady || status.ended) return;
    if (document.hidden) audioCtx.suspend();
    else if (!resting) audioCtx.resume();
  });

  // --- the board -----------------------------------------------------------
  // Its receiver from the page's meta tag, or else from board.json beside it.
  const receiverReady = (async () => {
    const meta = document.querySelector('meta[name="kolt-receiver"]');
    if (meta && meta.content.trim()) return meta.content.trim();
    try {
      const r = await fetch('board.json', { cache: 'no-cache' });
      if (!r.ok) return null;
      const j = await r.json();
      return typeof j.receiver === 'string' && j.receiver ? j.receiver : null;
    } catch (err) {
      return null;
    }
  })().then((r) => {
    status.board.receiver = r;
    return r;
  });

  function offerDownload(name, bytes, click) {
    const url = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
    const link = document.createElement('a');
    link.href = url;
    link.download = name;
    link.textContent = name;
    link.title = 'Download ' + name;
    const old = savedList.querySelector('a[download="' + CSS.escape(name) + '"]');
    if (old) {
      URL.revokeObjectURL(old.href);
      old.replaceWith(link);
    } else {
      if (!savedList.childNodes.length) savedList.append('Saved: ');
      else savedList.append(' ');
      savedList.append(link);
    }
    if (click) link.click();
  }

  function hex(buffer) {
    return Array.from(new Uint8Array(buffer), (b) => b.toString(16).padStart(2, '0')).join('');
  }

  // The session to the board, which replays it and saves the same file.
  async function sendToBoard(receiver, name, bytes, session) {
    const sent = { name: name, status: 0, saved: null, error: null };
    status.board.sent.push(sent);
    try {
      if (!window.crypto || !crypto.subtle) throw new Error('the page must be on https to send it');
      const body = JSON.parse(session);
      sent.body = body;
      body.file = name;
      body.sha256 = hex(await crypto.subtle.digest('SHA-256', bytes));
      message.textContent = 'Sending ' + name + ' to the board\u2026';
      const r = await fetch(receiver, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(body),
        cache: 'no-store',
      });
      let answer = {};
      try {
        answer = await r.json();
      } catch (err) {
        answer = { error: 'the board answered ' + r.status };
      }
      // The status last: whoever waits for it finds the rest in place.
      if (!r.ok) {
        sent.status = r.status;
        throw new Error(answer.error || 'the board answered ' + r.status);
      }
      sent.saved = answer.saved;
      status.board.page = answer.page;
      sent.status = r.status;
      message.textContent = 'The board has received ' + name +
          (answer.saved && answer.saved !== name ? ' (saved as ' + answer.saved + ')' : '') + '.';
      offerDownload(name, bytes, false);
    } catch (err) {
      sent.error = err.message;
      if (!sent.status) sent.status = -1;  // never reached the board
      message.textContent = 'The board did not take ' + name + ': ' + err.message + '. It is offered as a download.';
      offerDownload(name, bytes, true);
    }
  }

  // --- loading -------------------------------------------------------------
  function mustServe(why) {
    message.textContent = 'This page must be served over HTTP' + (why ? ' (' + why + ')' : '') +
        ': run "make serve-web" and open http://127.0.0.1:8080/, or put it on any web server.';
  }

  // The .wasm fetched here, for the progress line; the program's script
  // loads meanwhile and is handed the bytes.
  async function fetchWasm() {
    const r = await fetch(assets.wasm);
    if (!r.ok) throw new Error(assets.wasm + ': ' + r.status);
    // Content-Length counts what came over the wire; a compressed body says nothing useful.
    const total = r.headers.get('Content-Encoding') ? 0 : Number(r.headers.get('Content-Length')) || 0;
    const reader = r.body.getReader();
    const chunks = [];
    let got = 0;
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      chunks.push(value);
      got += value.length;
      message.textContent = 'Loading\u2026 ' +
          (total ? Math.min(99, Math.floor(got * 100 / total)) + ' %' : Math.round(got / 1024) + ' KiB');
      status.loaded = got;
    }
    const bytes = new Uint8Array(got);
    let at = 0;
    for (const c of chunks) {
      bytes.set(c, at);
      at += c.length;
    }
    return bytes;
  }

  function load() {
    if (location.protocol === 'file:') {
      mustServe('opened as a file, the browser refuses to load the program');
      return;
    }
    const wasm = fetchWasm();
    wasm.catch((err) => mustServe(err.message));
    Module.instantiateWasm = (imports, done) => {
      wasm.then((bytes) => WebAssembly.instantiate(bytes, imports))
          .then((r) => done(r.instance), (err) => mustServe(err.message));
      return {};
    };
    const script = document.createElement('script');
    script.src = assets.program;
    script.onerror = () => mustServe('cannot load ' + assets.program);
    document.body.append(script);
  }

  // --- the program's calls -----------------------------------------------
  const page = {
    present(rgba, width, y, lines) {
      if (!image || image.width !== width) image = new ImageData(width, kHeight);
      image.data.set(rgba, y * width * 4);
      pictureWidth = width;
      sourceCtx.putImageData(image, 0, 0, 0, y, width, lines);
      draw(y, lines);
      status.framesPresented++;
      if (status.firstFrameMs === null) status.firstFrameMs = performance.now();
    },
    // The next display refresh; idle (nothing changed for a while, no sound
    // playing), a timer a few times a second or the next input, whichever
    // is first; hidden, nothing until the page is shown again.
    nextFrame(idle) {
      return new Promise((resolve) => {
        // Silence (F2, a tune between notes for long) lets the page rest too.
        const soundOn = audioReady && audioCtx.state === 'running' && performance.now() - lastSoundMs < 1000;
        if (document.hidden) {
          wake = () => {
            wake = null;
            resolve();
          };
          return;
        }
        if (!idle || soundOn) {
          requestAnimationFrame(resolve);
          return;
        }
        const timer = setTimeout(() => {
          wake = null;
          resolve();
        }, 100);
        wake = () => {
          clearTimeout(timer);
          wake = null;
          resolve();
        };
      });
    },
    audioRate() {
      return audioReady && (audioCtx.state === 'running' || resting) ? audioCtx.sampleRate : 0;
    },
    audio(samples) {
      if (!audioReady) return;
      const copy = new Float32Array(samples);
      let heard = false;
      for (let i = 0; i < copy.length; i += 16) {
        if (Math.abs(copy[i]) > 1e-4) {
          heard = true;
          lastSoundMs = performance.now();
          break;
        }
      }
      // Long silence (F2) stops the sound graph, the first sound again starts it.
      if (heard && resting) {
        resting = false;
        if (!document.hidden) audioCtx.resume();
      } else if (!heard && !resting && audioCtx.state === 'running' && performance.now() - lastSoundMs > 2000) {
        resting = true;
        audioCtx.suspend();
      }
      status.audio.pushed += copy.length;
      if (status.audio.kind === 'worklet') {
        node.port.postMessage(copy, [copy.buffer]);
      } else {
        fallbackQueue.push(copy);
      }
    },
    saved(path, session) {
      const name = path.split('/').pop();
      let bytes;
      try {
        bytes = Module.FS.readFile(path);
      } catch (err) {
        // Never into the program: it has saved the file, whatever the page makes of it.
        console.warn('kolt-apply: cannot offer ' + path + ': ' + err);
        return;
      }
      status.saved.push({ name: name, size: bytes.length });
      // Copied now: the program may save again before the board answers.
      const copy = new Uint8Array(bytes);
      receiverReady.then((receiver) => {
        if (receiver) sendToBoard(receiver, name, copy, session);
        else offerDownload(name, copy, true);  // offered at once, as the program has just saved it
      });
    },
    ended(code, report, output) {
      running = false;
      status.ended = { code: code, report: report, output: output };
      message.textContent = report ? 'The program has ended: ' + report : 'The program has ended.';
      if (audioCtx) audioCtx.suspend();
      // The board's listing in place of the page's own.
      const show = () => {
        if (status.board.page === null) return;
        boardPage.textContent = status.board.page;
        document.body.classList.add('board');
        message.textContent = 'The program has ended. The board\u2019s listing:';
      };
      show();
      Promise.all(status.board.sent.length ? [receiverReady] : []).then(() => setTimeout(show, 0));
      status.showBoard = show;
    },
  };

  // Sound that the browser does not let start says so, and how.
  function soundCheck() {
    if (!window.AudioContext && !window.webkitAudioContext) {
      soundLine('This browser plays no sound.');
      return;
    }
    setTimeout(() => {
      if (!running || status.ended) return;
      if (!audioCtx || audioCtx.state !== 'running') soundLine('Sound is off until you tap the picture or press a key.');
    }, 1500);
  }
  function soundLine(text) {
    if (!message.textContent) message.textContent = text;
    status.soundLine = text;
  }
  function soundStarted() {
    if (audioCtx.state === 'running' && status.soundLine && message.textContent === status.soundLine) {
      message.textContent = '';
    }
  }

  window.Module = {
    koltPage: page,
    print: (t) => console.log(t),
    printErr: (t) => console.warn(t),
    locateFile: (path) => (path.endsWith('.wasm') ? assets.wasm : path),
    onRuntimeInitialized() {
      running = true;
      message.textContent = '';
      if (!touch) screen.focus();
      soundCheck();
    },
    onAbort(what) {
      running = false;
      message.textContent = 'The program stopped: ' + what;
    },
  };
  layout();
  load();
})();
