// The program's sound on the audio thread: chunks rendered by the program
// (already at this context's rate) are queued and played in order. Playing
// starts once a little is buffered, so the program's turns (one per display
// refresh) never leave a gap; a queue grown long (a slow or hidden page) is
// cut back, so the sound never lags far behind the picture.
class KoltSound extends AudioWorkletProcessor {
  constructor() {
    super();
    this.queue = [];
    this.offset = 0;
    this.buffered = 0;
    this.playing = false;
    this.startFill = Math.round(sampleRate * 0.05);
    this.maxFill = Math.round(sampleRate * 0.25);
    this.played = 0;
    this.peak = 0;
    this.underruns = 0;
    this.blocks = 0;
    this.port.onmessage = (e) => {
      this.queue.push(e.data);
      this.buffered += e.data.length;
      while (this.buffered - this.offset > this.maxFill && this.queue.length > 1) {
        this.buffered -= this.queue[0].length;
        this.queue.shift();
        this.offset = 0;
      }
    };
  }

  process(inputs, outputs) {
    const out = outputs[0][0];
    let i = 0;
    if (!this.playing && this.buffered - this.offset >= this.startFill) this.playing = true;
    if (this.playing) {
      while (i < out.length && this.queue.length) {
        const chunk = this.queue[0];
        const n = Math.min(out.length - i, chunk.length - this.offset);
        out.set(chunk.subarray(this.offset, this.offset + n), i);
        i += n;
        this.offset += n;
        if (this.offset === chunk.length) {
          this.queue.shift();
          this.buffered -= chunk.length;
          this.offset = 0;
        }
      }
      this.played += i;
      for (let k = 0; k < i; ++k) this.peak = Math.max(this.peak, Math.abs(out[k]));
      if (i < out.length) {
        this.underruns++;
        this.playing = false;
      }
    }
    out.fill(0, i);
    if (++this.blocks % 64 === 0) {
      this.port.postMessage({ played: this.played, peak: this.peak, underruns: this.underruns });
      this.peak = 0;
    }
    return true;
  }
}

registerProcessor('kolt-sound', KoltSound);
