// moto has no Price List: specs that need one run this small GetProducts server of their own,
// listening on 127.0.0.1 at a free port, and answer each call as their test wants.
import { createServer } from "node:http";
import type { AddressInfo } from "node:net";

export interface PricingCall {
  // The X-Amz-Target header, "AWSPriceListService.GetProducts" for the call the screens make.
  target: string | undefined;
  // The signing scope of the Authorization header ("us-east-1/pricing/aws4_request"), or "".
  scope: string;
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

export async function startPricingPeer(
  answer: (call: PricingCall) => PricingAnswer,
): Promise<PricingPeer> {
  const server = createServer((req, res) => {
    let body = "";
    req.on("data", (chunk) => (body += chunk));
    req.on("end", () => {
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
      send(
        answer({
          target: Array.isArray(target) ? target[0] : target,
          scope,
          input,
        }),
      );
    });
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    endpoint: `http://127.0.0.1:${(server.address() as AddressInfo).port}`,
    close: () => new Promise<void>((resolve) => server.close(() => resolve())),
  };
}
