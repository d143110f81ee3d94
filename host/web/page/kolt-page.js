// The page around the program: the canvas, the keyboard, the sound graph and
// the downloads. The program (kolt-apply.js and its .wasm) calls in through
// Module.koltPage; nothing here talks to any server but the one the page
// came from.
(function () {
  'use strict';
  const kHeight = 400;
  const kMaxPrescale = 8;

  // What the page has done so far, for anyone who asks (the browser tests).
  const status = {
    framesPresented: 0,
    firstFrameMs: null,
    audio: { kind: 'none', state: 'off', rate: 0, pushed: 0, played: 0, peak: 0, underruns: 0 },
    saved: [],
    ended: null,
  };
  window.koltStatus = status;

  const screen = document.getElementById('screen');
  const stage = document.getElementById('stage');
  const message = document.getElementById('message');
  const savedList = document.getElementById('saved');
  const ctx = screen.getContext('2d', { alpha: false });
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
    const pw = Math.max(1, Math.round(w * dpr)), ph = Math.max(1, Math.round(h * dpr));
    if (screen.width !== pw || screen.height !== ph) {
      screen.width = pw;
      screen.height = ph;
    }
    prescaleStale = true;
    draw();
  }

  function draw() {
    if (!image) return;
    const fx = Math.min(kMaxPrescale, Math.max(1, Math.ceil(screen.width / pictureWidth)));
    const fy = Math.min(kMaxPrescale, Math.max(1, Math.ceil(screen.height / kHeight)));
    if (prescaleStale || prescale.width !== pictureWidth * fx || prescale.height !== kHeight * fy) {
      if (prescale.width !== pictureWidth * fx) prescale.width = pictureWidth * fx;
      if (prescale.height !== kHeight * fy) prescale.height = kHeight * fy;
      prescaleCtx.imageSmoothingEnabled = false;
      prescaleCtx.drawImage(source, 0, 0, pictureWidth, kHeight, 0, 0, prescale.width, prescale.height);
      prescaleStale = false;
    }
    ctx.imageSmoothingEnabled = true;
    ctx.imageSmoothingQuality = 'low';
    ctx.drawImage(prescale, 0, 0, screen.width, screen.height);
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
      await audioCtx.audioWorklet.addModule('audio-worklet.js');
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
    audioCtx.onstatechange = () => { status.audio.state = audioCtx.state; };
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
  document.addEventListener('keydown', (e) => {
    startAudio();
    if (!running || e.isComposing) return;
    const mods = (e.ctrlKey ? 1 : 0) | (e.altKey ? 2 : 0) | (e.shiftKey ? 4 : 0) | (e.metaKey ? 8 : 0);
    if (withString(e.key, (p) => Module._kolt_key_down(p, mods))) e.preventDefault();
  });
  document.addEventListener('paste', (e) => {
    if (!running) return;
    const text = (e.clipboardData || window.clipboardData).getData('text');
    if (text) withString(text, (p) => Module._kolt_paste(p));
    e.preventDefault();
  });
  document.addEventListener('pointerdown', () => {
    startAudio();
    screen.focus();
  });
  window.addEventListener('resize', layout);
  // A hidden page gets no display refreshes, so the program waits; the sound
  // graph waits with it.
  document.addEventListener('visibilitychange', () => {
    if (!audioReady || status.ended) return;
    if (document.hidden) audioCtx.suspend();
    else audioCtx.resume();
  });

  // --- the program's calls -----------------------------------------------
  const page = {
    present(rgba, width, height) {
      if (!image || image.width !== width) image = new ImageData(width, height);
      image.data.set(rgba);
      pictureWidth = width;
      sourceCtx.putImageData(image, 0, 0);
      prescaleStale = true;
      draw();
      status.framesPresented++;
      if (status.firstFrameMs === null) status.firstFrameMs = performance.now();
    },
    nextFrame() {
      return new Promise((resolve) => requestAnimationFrame(resolve));
    },
    audioRate() {
      return audioReady && audioCtx.state === 'running' ? audioCtx.sampleRate : 0;
    },
    audio(samples) {
      if (!audioReady) return;
      const copy = new Float32Array(samples);
      status.audio.pushed += copy.length;
      if (status.audio.kind === 'worklet') {
        node.port.postMessage(copy, [copy.buffer]);
      } else {
        fallbackQueue.push(copy);
      }
    },
    saved(path) {
      const name = path.split('/').pop();
      let bytes;
      try {
        bytes = Module.FS.readFile(path);
      } catch (err) {
        // Never into the program: it has saved the file, whatever the page makes of it.
        console.warn('kolt-apply: cannot offer ' + path + ' for download: ' + err);
        return;
      }
      const url = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
      const link = document.createElement('a');
      link.href = url;
      link.download = name;
      link.textContent = name;
      link.title = 'Download ' + name + ' again';
      const old = savedList.querySelector('a[download="' + CSS.escape(name) + '"]');
      if (old) {
        URL.revokeObjectURL(old.href);
        old.replaceWith(link);
      } else {
        if (!savedList.childNodes.length) savedList.append('Saved: ');
        else savedList.append(' ');
        savedList.append(link);
      }
      status.saved.push({ name: name, size: bytes.length });
      // Offered at once, as the program has just saved it.
      link.click();
    },
    ended(code, report, output) {
      running = false;
      status.ended = { code: code, report: report, output: output };
      message.textContent = report ? 'The program has ended: ' + report : 'The program has ended.';
      if (audioCtx) audioCtx.suspend();
    },
  };

  window.Module = {
    koltPage: page,
    print: (t) => console.log(t),
    printErr: (t) => console.warn(t),
    onRuntimeInitialized() {
      running = true;
      message.textContent = '';
      screen.focus();
    },
    onAbort(what) {
      running = false;
      message.textContent = 'The program stopped: ' + what;
    },
  };
  layout();
})();
