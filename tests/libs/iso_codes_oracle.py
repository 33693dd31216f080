#!/usr/bin/python3
"""The expected codes of the locale library's constants, from the ISO lists of the iso-codes
package (/usr/share/iso-codes/json). Reads lines "LANGUAGE_NAME value" / "COUNTRY_NAME value" and
writes for each known one:

    L NAME value <ISO 639-1 code> <English name: the name in lower case>
    C NAME value <alpha-2> <alpha-3>

Names are matched with the ISO names after dropping everything but letters (accents removed);
the alias tables hold the names that the lists spell otherwise. Greece keeps the alpha-3 code
GRE, a deliberate difference of the player's table."""
import json
import re
import sys
import unicodedata

ISO = "/usr/share/iso-codes/json/"
LANGUAGE_ALIASES = {"GREEK": "el", "BIHARI": "bh", "INTERLINGUA": "ia", "OCCITAN": "oc", "SOUTHERNSOTHO": "st",
                    "TONGA": "to"}
COUNTRY_ALIASES = {"UK": "GB", "USA": "US", "RUSSIA": "RU", "TURKEY": "TR", "BESISLANDS": "BQ", "BRUNEI": "BN",
                   "CAPEVERDE": "CV", "COCOSISLANDS": "CC", "IVORYCOAST": "CI", "DRCONGO": "CD",
                   "FALKLANDISLANDS": "FK", "HOLYSEE": "VA", "MACEDONIA": "MK", "MICRONESIA": "FM",
                   "PALESTINE": "PS", "SAINTHELENA": "SH", "SAINTVINCENT": "VC", "SWAZILAND": "SZ", "TIMOR": "TL",
                   "UAE": "AE"}
EXCEPTIONS = {"GREECE": ("GR", "GRE")}


def norm(s):
    return re.sub("[^A-Z]", "", unicodedata.normalize("NFD", s).upper())


languages = {}
for e in json.load(open(ISO + "iso_639-2.json"))["639-2"]:
    if "alpha_2" in e:
        for part in e["name"].split(";"):
            languages.setdefault(norm(part), e["alpha_2"])
countries, by_alpha2 = {}, {}
for e in json.load(open(ISO + "iso_3166-1.json"))["3166-1"]:
    by_alpha2[e["alpha_2"]] = (e["alpha_2"], e["alpha_3"])
    for key in ("name", "common_name", "official_name"):
        if key in e:
            countries.setdefault(norm(e[key]), (e["alpha_2"], e["alpha_3"]))

for line in sys.stdin:
    full, value = line.split()
    kind, name = full.split("_", 1)
    if name == "UNKNOWN":
        continue
    if kind == "LANGUAGE":
        code = LANGUAGE_ALIASES.get(name) or languages[name]
        print("L", name, value, code, name.lower())
    else:
        a2, a3 = EXCEPTIONS.get(name) or (by_alpha2[COUNTRY_ALIASES[name]] if name in COUNTRY_ALIASES else countries[name])
        print("C", name, value, a2, a3)
