from typing_extensions import Buffer
from typing import Literal, TypedDict

class Dimension(TypedDict):
    dimension: str
    member: str  # the member's name, or a typed member's raw markup
    typed: bool

class FactRow(TypedDict):
    concept: str
    concept_namespace: str | None
    kind: Literal["numeric", "text", "nil"]
    value: str | None  # canonical decimal text, or the transformed text of a text fact
    raw: str | None
    decimals: str | None  # "INF" or an integer
    unit_ref: str | None
    unit_numerator: list[str] | None
    unit_denominator: list[str] | None
    context_ref: str
    period_type: Literal["instant", "duration", "forever"] | None
    period_start: str | None
    period_end: str | None  # an instant's date
    entity_scheme: str | None
    entity_identifier: str | None
    dimensions: list[Dimension]  # segment members first, then scenario members
    lang: str | None
    fact_id: str | None
    byte_start: int | None  # counted after a byte-order mark, as in receipts
    byte_end: int | None
    hidden: bool
    receipt_id: str | None
    skip_reason: str | None

class Summary(TypedDict):
    facts: int
    numeric_facts: int
    text_facts: int
    nil_facts: int
    receipts: int
    missing_context: int  # numeric facts skipped, by reason
    missing_unit: int
    invalid_decimal: int
    contexts: int
    units: int
    footnotes: int
    continuations: int
    facts_in_footnotes: int  # fact elements inside footnote content, never read
    open_facts_dropped: int  # facts still open at the end of input
    open_elements: int  # elements still open at the end of input

def facts(source: Buffer, doc_id: str, uri: str, authority: str | None = None) -> tuple[list[FactRow], Summary]:
    """Parse an XBRL or Inline XBRL document once and return (rows, summary):
    one row per fact (numeric, text and nil) in the order of the receipts,
    each saying what the fact is and whether it got a receipt, and the
    document's counts."""

def receipts(source: Buffer, doc_id: str, uri: str, authority: str | None = None) -> tuple[str, Summary]:
    """Return (jsonl, summary): the text quorrel.receipts_for_bytes gives for
    the same arguments, and the document's counts, from one parse."""

def derive(op: Literal["ratio", "difference", "growth_rate"], first: str, second: str, *, round_dp: int | None = None,
           roles: tuple[str, str] | None = None, doc_id: str | None = None, unit: str | None = None) -> str:
    """Return the line (no line feed) of the receipt derived from two parent
    receipt lines: ratio first / second, difference first - second, or
    growth_rate (first - second) / |second|, computed exactly as verification
    recomputes it, then rounded to round_dp places (ties away from zero) when
    given; round_dp with a difference is a ValueError.

    The texts that enter the id have fixed defaults: roles ("numerator",
    "denominator") for ratio, ("minuend", "subtrahend") for difference and
    ("current", "prior") for growth_rate; doc_id the parents' common doc_id;
    unit, for a difference, the parents' common unit, and for ratio and
    growth_rate none. Parents that differ in a default text need it given
    (ValueError). A parent whose id is not its body's, a parent value that is
    not a decimal, a zero second operand of ratio or growth_rate and a result
    beyond the decimal range (96-bit mantissa) are ValueErrors naming the
    cause: what derive returns verifies with its parents."""

def generate_key() -> str:
    """Return a new Ed25519 private key as unencrypted PKCS#8 PEM text
    ("-----BEGIN PRIVATE KEY-----"), as OpenSSL and the `cryptography`
    package read it."""

def public_key(private_key: str | bytes) -> str:
    """Return the public key of a private key (PEM text, as generate_key
    gives it) in 64 lower-case hexadecimal digits. A key that is encrypted or
    not Ed25519 is a ValueError saying so; no passphrase is ever asked."""

def sign(receipt_line: str, private_key: str | bytes, *, replace: bool = False) -> str:
    """Return the receipt line (no line feed) with an attestation: alg
    "ed25519" and the public key and the signature of the canonical body in
    lower-case hexadecimal; the receipt id is unchanged. A receipt whose id
    is not its body's or whose schema is not er/0.2, and one that already
    carries an attestation unless replace is True, are refused with a
    ValueError."""
