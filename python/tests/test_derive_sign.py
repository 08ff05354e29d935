"""quorrel_tools.derive and sign against models of their own (the exact decimal
oracle, the independent canonical body, `cryptography`); what they return
verifies with its parents."""

import json

import pytest
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec, ed448, ed25519
from hypothesis import event, given
from hypothesis import strategies as st

import quorrel
import quorrel_tools
import receipt_json as rj
import test_decimal_oracle as oracle
from conftest import CORPUS, DATA, EXAMPLE, documents

ROLES = {"ratio": ["numerator", "denominator"], "difference": ["minuend", "subtrahend"],
         "growth_rate": ["current", "prior"]}
# Operands at the ends of the decimal range, so that overflow and zero divisors are drawn too.
EXTREMES = [("79228162514264337593543950335", "u"), ("-79228162514264337593543950335", "v"),
            ("0.0000000000000000000000000001", "u"), ("0", "v"), ("-7", "v"), ("0.5", "u")]


def pool():
    """Stated receipt lines: the shared corpus's when present, else the bundled documents'; and the extremes'."""
    lines = []
    for path in documents(*([CORPUS] if CORPUS.is_dir() else [EXAMPLE.parent, DATA])):
        try:
            lines += quorrel.receipts_for_bytes(path.read_bytes(), path.name, path.name).splitlines()
        except ValueError:
            pass
    facts = "".join(f'<ex:F{i} contextRef="c" unitRef="{unit}" decimals="INF">{value}</ex:F{i}>'
                    for i, (value, unit) in enumerate(EXTREMES))
    source = ('<xbrl xmlns="http://www.xbrl.org/2003/instance" xmlns:ex="http://example.com/ex"><context id="c">'
              '<entity><identifier scheme="s">E</identifier></entity><period><instant>2025-01-01</instant></period>'
              '</context><unit id="u"><measure>pure</measure></unit><unit id="v"><measure>pure</measure></unit>'
              f'{facts}</xbrl>').encode()
    return lines, quorrel.receipts_for_bytes(source, "extremes", "urn:extremes").splitlines()


POOL, EXTREME_LINES = pool()
SIGNER = quorrel_tools.generate_key()


def decimal(text):
    digits = text.lstrip("-")
    whole, _, fraction = digits.partition(".")
    return (text.startswith("-"), int(whole + fraction), len(fraction))


def expected(op, first, second, round_dp):
    """The derived value by the oracle's exact arithmetic, or the error derive must give."""
    a, b = decimal(first), decimal(second)
    if op != "difference" and b[1] == 0:
        return "derivation failed: division by zero"
    q = oracle.div(a, b) if op == "ratio" else oracle.OPERATIONS["sub"](a, b)
    if op == "growth_rate" and q is not None:
        q = oracle.div(q, (False, b[1], b[2]))
    if q is None:
        return "derivation failed: decimal overflow"
    return oracle.render(oracle.normalize(q if round_dp is None else oracle.round_to(q, round_dp)))


def failing_checks(lines):
    """(receipt id, check name) of every failing check; derived receipts never look at the source."""
    failures = json.loads(quorrel.verify_bytes("\n".join(lines), b""))["failures"]
    return {(r["receipt_id"], c["name"]) for r in failures for c in r["checks"] if not c["pass"]}


@given(st.data())
def test_derived_chains_match_the_oracle_and_verify_with_their_parents(data):
    made, parents = [], []
    for _ in range(data.draw(st.integers(1, 3), label="steps")):
        op = data.draw(st.sampled_from(sorted(ROLES)), label="op")
        # Filings, extremes and receipts made before in the chain, a third of the time each.
        parent = st.one_of(st.sampled_from(POOL), st.sampled_from(EXTREME_LINES), *[st.sampled_from(made)][:len(made)])
        first, second = data.draw(parent, label="first"), data.draw(parent, label="second")
        a, b = rj.read(first), rj.read(second)
        round_dp = None if op == "difference" else data.draw(st.none() | st.integers(0, 30) | st.just(2**32 - 1))
        roles = data.draw(st.none() | st.tuples(st.text(max_size=3), st.text(max_size=3)), label="roles")
        # A default text the parents differ in must be given; otherwise the default is used.
        units = {a["claim"].get("unit"), b["claim"].get("unit")}
        doc_id = "pair" if a["claim"]["doc_id"] != b["claim"]["doc_id"] else None
        unit = "mixed" if op == "difference" and len(units) > 1 else None
        want = expected(op, a["claim"]["value"], b["claim"]["value"], round_dp)
        event(want if want.startswith("derivation") else f"{op}, a derived parent" if second in made else op)
        try:
            line = quorrel_tools.derive(op, first, second, round_dp=round_dp, roles=roles, doc_id=doc_id, unit=unit)
        except ValueError as exc:
            assert str(exc) == want
            continue
        r = rj.read(line)
        want_unit = unit or (units.pop() if op == "difference" else None)
        assert (r["claim"]["value"], r["claim"].get("unit"), r["claim"]["kind"], r["claim"]["doc_id"]) == (
            want, want_unit, "derived", doc_id or a["claim"]["doc_id"])
        assert r["derivation"]["inputs"] == [{"receipt_id": p["receipt_id"], "value": p["claim"]["value"], "role": role}
                                             for p, role in zip((a, b), roles or ROLES[op])]
        assert r["derivation"]["operation"] == ({"op": op} if op == "difference" else {"op": op, "round_dp": round_dp})
        assert r["receipt_id"] == rj.receipt_id(r) and line == rj.line(r)
        made.append(line)
        parents += [first, second]
    if not made:
        return
    signed = rj.read(quorrel_tools.sign(made[-1], SIGNER))
    public = ed25519.Ed25519PublicKey.from_public_bytes(bytes.fromhex(signed["attestation"]["public_key"]))
    public.verify(bytes.fromhex(signed["attestation"]["sig"]), rj.canonical_body(signed).encode())
    made_ids = {rj.read(m)["receipt_id"] for m in made}
    assert {rid for rid, _ in failing_checks(parents + made + [rj.line(signed)])} & made_ids == set()
    signed["claim"]["value"] += "1"
    edited = failing_checks(parents + made[:-1] + [rj.line(signed)])
    assert {(signed["receipt_id"], "receipt_id"), (signed["receipt_id"], "attestation")} <= edited


def test_keys_are_pkcs8_pem_both_ways_and_a_signature_can_be_replaced():
    theirs = ed25519.Ed25519PrivateKey.generate()
    raw = theirs.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw).hex()
    assert quorrel_tools.public_key(rj.pem(theirs)) == quorrel_tools.public_key(rj.pem(theirs).decode()) == raw
    assert SIGNER.startswith("-----BEGIN PRIVATE KEY-----\n") and SIGNER != quorrel_tools.generate_key()
    line = quorrel.receipts_for_bytes(EXAMPLE.read_bytes(), "d", "u").splitlines()[0]
    resigned = rj.read(quorrel_tools.sign(quorrel_tools.sign(line, SIGNER), rj.pem(theirs), replace=True))
    assert resigned["attestation"]["public_key"] == raw and resigned["receipt_id"] == rj.read(line)["receipt_id"]


def test_refusals_name_their_cause():
    one, two = quorrel.receipts_for_bytes(EXAMPLE.read_bytes(), "d", "u").splitlines()[:2]
    tampered = one.replace('"value":"412"', '"value":"413"')
    other = rj.read(one)
    other["claim"]["doc_id"] = "e"
    key = ed25519.Ed25519PrivateKey.generate()
    not_a_key = "not an unencrypted Ed25519 private key: "
    cases = [
        (lambda: quorrel_tools.derive("ratio", one, tampered),
         "derivation failed: second parent fails integrity: receipt body does not hash to receipt_id"),
        (lambda: quorrel_tools.derive("ratio", rj.line(rj.sealed({**other, "claim": {**other["claim"], "value": "x"}})),
                                      two), 'derivation failed: first parent\'s value "x" does not read as a decimal'),
        (lambda: quorrel_tools.derive("ratio", one, rj.line(rj.sealed(other))),
         'derivation failed: the parents differ in doc_id ("d" and "e"); give doc_id'),
        (lambda: quorrel_tools.derive("difference", one, two, round_dp=2),
         "derivation failed: round_dp does not apply to a difference"),
        (lambda: quorrel_tools.derive("sum", one, two), 'unknown operation "sum": expected ratio, difference or growth_rate'),
        (lambda: quorrel_tools.derive("ratio", one, "{}"), "second: missing field `schema` at line 1 column 2"),
        (lambda: quorrel_tools.sign(tampered, SIGNER), "signing failed: receipt body does not hash to receipt_id"),
        (lambda: quorrel_tools.sign(one.replace("er/0.2", "er/9", 1), SIGNER),
         'signing failed: schema "er/9" is not er/0.2'),
        (lambda: quorrel_tools.sign(quorrel_tools.sign(one, SIGNER), SIGNER),
         "signing failed: the receipt already carries an attestation"),
    ]
    # Keys that are not unencrypted Ed25519 private keys, whether asked for the public key or to sign.
    for bad, reason in ((rj.pem(key, serialization.BestAvailableEncryption(b"secret")), "it is encrypted"),
                        (rj.pem(ed448.Ed448PrivateKey.generate()), "it is a key of type ED448"),
                        (rj.pem(ec.generate_private_key(ec.SECP256R1())), "it is a key of type EC"),
                        (key.public_key().public_bytes(serialization.Encoding.PEM,
                                                       serialization.PublicFormat.SubjectPublicKeyInfo),
                         "no PEM private key found"), (b"\x00" * 10, "no PEM private key found")):
        cases += [(lambda bad=bad: quorrel_tools.public_key(bad), not_a_key + reason),
                  (lambda bad=bad: quorrel_tools.sign(one, bad), not_a_key + reason)]
    for call, message in cases:
        with pytest.raises(ValueError) as raised:
            call()
        assert str(raised.value) == message
    with pytest.raises(ValueError, match="round_dp must be between 0 and 4294967295"):
        quorrel_tools.derive("ratio", one, two, round_dp=2**32)
    for bad in ({"round_dp": "2"}, {"roles": ("a",)}, {"roles": "ab"}, {"doc_id": 1}):
        with pytest.raises(TypeError):
            quorrel_tools.derive("ratio", one, two, **bad)
