#!/usr/bin/env python3
"""Makes the demo product page's audio: media/tone.wav, a quiet 440 Hz tone of
four seconds, 8 kHz mono 16-bit (the page loops it)."""
import math
import os
import struct
import wave

here = os.path.dirname(os.path.abspath(__file__))
path = os.path.join(here, "media", "tone.wav")
os.makedirs(os.path.dirname(path), exist_ok=True)
rate = 8000
with wave.open(path, "wb") as w:
    w.setnchannels(1)
    w.setsampwidth(2)
    w.setframerate(rate)
    frames = b"".join(struct.pack("<h", int(3000 * math.sin(2 * math.pi * 440 * i / rate)))
                      for i in range(rate * 4))
    w.writeframes(frames)
print(path)
