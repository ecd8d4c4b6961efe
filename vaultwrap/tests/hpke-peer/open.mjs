// Opens a key wrapped by libvaultwrap with an independent HPKE implementation.
// Usage: node open.mjs SK_HEX ENC_HEX CIPHERTEXT_HEX INFO_HEX
// Prints the opened plaintext as lower-case hex; exits 1 when it does not open.
import { Aes256Gcm, CipherSuite, DhkemP256HkdfSha256, HkdfSha256 } from "@hpke/core";

const fromHex = (hex) => Uint8Array.from(Buffer.from(hex, "hex"));

const [skHex, encHex, ctHex, infoHex] = process.argv.slice(2);
if (infoHex === undefined) {
  console.error("usage: open.mjs SK_HEX ENC_HEX CIPHERTEXT_HEX INFO_HEX");
  process.exit(2);
}

const suite = new CipherSuite({
  kem: new DhkemP256HkdfSha256(),
  kdf: new HkdfSha256(),
  aead: new Aes256Gcm(),
});

try {
  const recipientKey = await suite.kem.importKey("raw", fromHex(skHex).buffer, false);
  const recipient = await suite.createRecipientContext({
    recipientKey,
    enc: fromHex(encHex).buffer,
    info: fromHex(infoHex).buffer,
  });
  const pt = await recipient.open(fromHex(ctHex).buffer);
  console.log(Buffer.from(pt).toString("hex"));
} catch (e) {
  console.error(`open failed: ${e.name}: ${e.message}`);
  process.exit(1);
}
