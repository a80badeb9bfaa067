// EC2 instances made in moto through boto3, for the EC2 specs of both suites.
import type { AwsPeers } from "./awsApp";
import { boto } from "./awsApp";

// Launches one instance per name in moto (us-east-1) and stops those listed; answers name -> id.
export function launchInstances(
  aws: AwsPeers,
  names: string[],
  stopped: string[] = [],
  hibernation = false,
): Record<string, string> {
  const out = boto(
    aws,
    `
ec2 = client("ec2")
image = ec2.describe_images(Owners=["amazon"])["Images"][0]["ImageId"]
ids = {}
for name in ${JSON.stringify(names)}:
    r = ec2.run_instances(ImageId=image, MinCount=1, MaxCount=1, InstanceType="t3.micro",
        HibernationOptions={"Configured": ${hibernation ? "True" : "False"}},
        TagSpecifications=[{"ResourceType": "instance", "Tags": [{"Key": "Name", "Value": name}, {"Key": "team", "Value": "a,b"}]}])
    ids[name] = r["Instances"][0]["InstanceId"]
stop = [ids[n] for n in ${JSON.stringify(stopped)}]
if stop:
    ec2.stop_instances(InstanceIds=stop)
print(json.dumps(ids))
`,
  );
  return JSON.parse(out) as Record<string, string>;
}
