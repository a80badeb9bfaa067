import { describe, expect, it } from "vitest";
import type { AwsRequestOptions } from "../aws/signer";
import { AwsRequestError } from "../aws/signer";
import { describeEksCluster, listEksClusters } from "./eks";

const keys = { accessKeyId: "AKIA", secretAccessKey: "s" };

describe("EKS calls", () => {
  it("follows next tokens and sorts the names", async () => {
    const seen: AwsRequestOptions[] = [];
    const pages: Record<string, unknown> = {
      "": { clusters: ["zeta", "alpha"], nextToken: "a/b=" },
      "nextToken=a%2Fb%3D": { clusters: ["mid"] },
    };
    const names = await listEksClusters(
      keys,
      "eu-west-1",
      <T>(_k: unknown, o: AwsRequestOptions) => {
        seen.push(o);
        return Promise.resolve(pages[o.query ?? ""] as T);
      },
    );
    expect(names).toEqual(["alpha", "mid", "zeta"]);
    expect(seen.map((o) => [o.host, o.path, o.service])).toEqual([
      ["eks.eu-west-1.amazonaws.com", "/clusters", "eks"],
      ["eks.eu-west-1.amazonaws.com", "/clusters", "eks"],
    ]);
  });

  it("words failures with the status and the AWS message", async () => {
    const refuse = () =>
      Promise.reject(
        new AwsRequestError(403, JSON.stringify({ message: "not authorized" })),
      );
    await expect(listEksClusters(keys, "us-east-1", refuse)).rejects.toThrow(
      "Failed to list EKS clusters (403): not authorized",
    );
    await expect(
      describeEksCluster(keys, "us-east-1", "demo", refuse),
    ).rejects.toThrow("Failed to describe EKS cluster (403): not authorized");
  });

  it("keeps the endpoint and CA of a described cluster", async () => {
    const info = await describeEksCluster(
      keys,
      "us-east-1",
      "my cluster",
      <T>(_k: unknown, o: AwsRequestOptions) => {
        expect(o.path).toBe("/clusters/my%20cluster");
        return Promise.resolve({
          cluster: {
            name: "my cluster",
            status: "CREATING",
            certificateAuthority: {},
          },
        } as T);
      },
    );
    expect(info).toEqual({
      name: "my cluster",
      status: "CREATING",
      endpoint: undefined,
      caData: undefined,
      version: undefined,
      arn: undefined,
    });
  });
});
