// moto has no Price List: specs that need one run this small GetProducts server of their own,
// listening on 127.0.0.1 at a free port, and answer each call as their test wants.
import { spawn } from "node:child_process";
import { createServer } from "node:http";
import type { AddressInfo } from "node:net";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

export interface PricingCall {
  // The X-Amz-Target header, "AWSPriceListService.GetProducts" for the call the screens make.
  target: string | undefined;
  // The signing scope of the Authorization header ("us-east-1/pricing/aws4_request"), or "".
  scope: string;
  // With `verify`: what botocore's signer made of the request's signature ("" when it holds).
  signatureProblem?: string;
  // The JSON body; {} for an empty one.
  input: {
    ServiceCode?: string;
    Filters?: { Field: string; Value: string }[];
    NextToken?: string;
    FormatVersion?: string;
  };
}

export interface PricingAnswer {
  status: number;
  body: unknown;
  // Sent as it is (as text/html) instead of `body` as JSON: what a proxy in the way answers.
  html?: string;
}

export interface PricingPeer {
  endpoint: string;
  close: () => Promise<void>;
}

// A filter's value from a GetProducts input, by field name.
export const filterValue = (
  input: PricingCall["input"],
  field: string,
): string | undefined => input.Filters?.find((f) => f.Field === field)?.Value;

// The keys the page signs with; given them, the peer checks every request's signature with
// botocore's signer and, as AWS does, refuses a bad one with 403 SignatureDoesNotMatch.
export interface VerifyKeys {
  secret: string;
  token?: string;
}

const CHECKER = fileURLToPath(
  new URL("../../tests/peers/sigv4_check.py", import.meta.url),
);

// One checker process per peer; it answers one line per request, in order.
function startChecker() {
  const child = spawn("python3", [CHECKER], {
    stdio: ["pipe", "pipe", "inherit"],
  });
  const waiting: ((reason: string) => void)[] = [];
  createInterface({ input: child.stdout }).on("line", (line) => {
    const { ok, reason } = JSON.parse(line) as { ok: boolean; reason: string };
    waiting.shift()?.(ok ? "" : reason || "signature does not match");
  });
  return {
    check: (item: object) =>
      new Promise<string>((resolve) => {
        waiting.push(resolve);
        child.stdin.write(`${JSON.stringify(item)}\n`);
      }),
    stop: () => child.kill(),
  };
}

export async function startPricingPeer(
  answer: (call: PricingCall) => PricingAnswer,
  verify?: VerifyKeys,
): Promise<PricingPeer> {
  const checker = verify ? startChecker() : null;
  const server = createServer((req, res) => {
    let body = "";
    req.on("data", (chunk) => (body += chunk));
    req.on("end", () => void respond());
    const respond = async () => {
      const send = ({ status, body: out, html }: PricingAnswer) => {
        res.writeHead(status, {
          "Content-Type":
            html === undefined ? "application/x-amz-json-1.1" : "text/html",
        });
        res.end(html ?? JSON.stringify(out));
      };
      let input: PricingCall["input"];
      try {
        input = JSON.parse(body || "{}") as PricingCall["input"];
      } catch {
        return send({
          status: 400,
          body: { __type: "SerializationException" },
        });
      }
      const scope =
        /Credential=[^/]+\/\d{8}\/([^,]+),/.exec(
          String(req.headers.authorization ?? ""),
        )?.[1] ?? "";
      const target = req.headers["x-amz-target"];
      let signatureProblem: string | undefined;
      if (checker && verify) {
        const headers = Object.fromEntries(
          Object.entries(req.headers).map(([k, v]) => [
            k,
            Array.isArray(v) ? v.join(",") : (v ?? ""),
          ]),
        );
        signatureProblem = await checker.check({
          method: req.method,
          url: `https://${req.headers.host ?? ""}${req.url ?? "/"}`,
          headers,
          body,
          secret: verify.secret,
          token: verify.token ?? null,
        });
        if (signatureProblem) {
          return send({
            status: 403,
            body: {
              __type: "SignatureDoesNotMatch",
              message: signatureProblem,
            },
          });
        }
      }
      send(
        answer({
          target: Array.isArray(target) ? target[0] : target,
          scope,
          input,
          signatureProblem,
        }),
      );
    };
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    endpoint: `http://127.0.0.1:${(server.address() as AddressInfo).port}`,
    close: () =>
      new Promise<void>((resolve) =>
        server.close(() => {
          checker?.stop();
          resolve();
        }),
      ),
  };
}
