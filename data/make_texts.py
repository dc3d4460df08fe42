#!/usr/bin/env python3
"""Writes data/title.txt and data/credits.txt: Windows Latin-1 bytes, no trailing newline.

The line breaks are written out one by one because the irregular ones (LF CR, CR CR LF,
CR CR CR LF) are part of the text as it is shown.
"""
from pathlib import Path

here = Path(__file__).resolve().parent

title = "Luz de Cristal, a piece by Canto"

CRLF = "\r\n"
lines = [
    ("Music and sounds: the Canto developers", CRLF),
    ("Synthesizer: the Canto developers", "\r\r\n"),
    ("Hello to the Tuesday Coders, Radio Club", CRLF),
    ("and Harbour Choir!", "\n\r"),
    ("¿Bytes de sobra? Aún quedan unos cuantos.", CRLF),
    ("Ideas: vídeo para la pieza,", CRLF),
    ("un sintetizador propio y un conversor", CRLF),
    ("de canciones de otro programa.", CRLF),
    ("Pulsa \"Aceptar\" para cerrar.", "\r\r\r\n"),
    ("Hecho para la Fiesta de Invierno 2026.", CRLF),
    ("¡Feliz año nuevo!", ""),
]
credits = "".join(text + end for text, end in lines)

assert len(title) == 32, len(title)
(here / "title.txt").write_bytes(title.encode("cp1252"))
(here / "credits.txt").write_bytes(credits.encode("cp1252"))
print(f"title {len(title)} characters, credits {len(credits)} characters in {len(lines)} lines")
